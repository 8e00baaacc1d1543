/*
 * Turns the text of a case file into known_answer_case records. The text is cut into numbered
 * lines, each line into words, and the first word picks what happens: "case" opens a record, "run"
 * gives its command, and the rest go through a table of handlers that write into the record opened
 * last. Errors travel back as plain messages, and parse_cases puts the path and line number in
 * front. The output directory is filled in by a separate step, expand_out_dir, which relies on the
 * checks made while parsing.
 */
#include "case_table.h"

#include "regular_file.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <fcntl.h>
#include <iterator>
#include <set>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace {

// Counting '\r' as blank lets files with CRLF line ends parse the same, since lines are cut at
// '\n' alone.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

// Reads the escape after a backslash at line[i] onto `word`; false with
// `error` set on an unknown escape or a short \x.
bool read_escape(const std::string& line, size_t& i, std::string& word, std::string& error) {
  // Reading line[i] needs i < line.size(); read_quoted_word makes sure of that before it calls.
  const char e = line[i++];
  switch (e) {
    case 'n':
      word += '\n';
      return true;
    case 't':
      word += '\t';
      return true;
    case '\\':
    case '"':
      word += e;
      return true;
    case 'x': {
      // Each digit has its own bounds check, so an escape cut off by the end of the line yields -1
      // and the error below. For \x4a, hi is 4 and lo is 10, giving 4 * 16 + 10 = 74, the letter
      // J.
      int hi = i < line.size() ? hex_digit(line[i]) : -1;
      int lo = i + 1 < line.size() ? hex_digit(line[i + 1]) : -1;
      if (hi < 0 || lo < 0) {
        error = "\\x needs two hex digits";
        return false;
      }
      word += static_cast<char>(hi * 16 + lo);
      i += 2;
      return true;
    }
    default:
      error = std::string("unknown escape \\") + e;
      return false;
  }
}

// Reads a bare word from line[i] up to the next blank.
bool read_bare_word(const std::string& line, size_t& i, std::string& word, std::string& error) {
  // A backslash has no special meaning here: a bare a\n stays three characters. Escapes need
  // quotes.
  while (i < line.size() && !is_blank(line[i])) {
    if (line[i] == '"') {
      error = "quote inside a bare word";
      return false;
    }
    word += line[i++];
  }
  return true;
}

// Reads a double-quoted string whose opening quote is at line[i], escapes
// resolved; it must end in a closing quote followed by a blank or the end.
bool read_quoted_word(const std::string& line, size_t& i, std::string& word, std::string& error) {
  ++i;
  bool closed = false;
  while (i < line.size()) {
    char c = line[i++];
    if (c == '"') {
      closed = true;
      break;
    }
    if (c != '\\') {
      word += c;
      continue;
    }
    // A backslash as the last character leaves nothing to escape; leaving the loop with `closed`
    // still false reports it as an unterminated string.
    if (i == line.size()) break;
    if (!read_escape(line, i, word, error)) return false;
  }
  if (!closed) {
    error = "unterminated string";
    return false;
  }
  // "a"b is refused rather than joined into one word.
  if (i < line.size() && !is_blank(line[i])) {
    error = "text right after a closing quote";
    return false;
  }
  return true;
}

// Splits one line into words: bare words or double-quoted strings with
// escapes. Returns false with `error` set on a malformed word.
bool split_words(const std::string& line, std::vector<std::string>& words, std::string& error) {
  size_t i = 0;
  while (true) {
    while (i < line.size() && is_blank(line[i]))
      ++i;
    if (i == line.size()) return true;
    std::string word;
    // Both readers advance i to the blank after the word or to the end of the line, which is what
    // moves the outer loop on. A quoted "" still counts as a word, an empty one.
    const bool read = line[i] == '"' ? read_quoted_word(line, i, word, error)
                                     : read_bare_word(line, i, word, error);
    if (!read) return false;
    words.push_back(word);
  }
}

bool is_control(char c) {
  // Without the cast, bytes from 0x80 up would be negative where char is signed and would pass for
  // control characters, so UTF-8 names would be refused.
  return static_cast<unsigned char>(c) < 0x20 || c == 0x7f;
}

bool holds_nul(const std::string& word) {
  return word.find('\0') != std::string::npos;
}

bool parse_int(const std::string& s, int low, int high, int& value) {
  if (s.empty()) return false;
  char* end = nullptr;
  long v = std::strtol(s.c_str(), &end, 10);
  // The range is checked on the long, before narrowing. strtol clamps a number too large for it to
  // the limits of long, which the callers' ranges exclude. `value` is left alone on failure.
  if (*end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

// NAME=VALUE with a name a shell would accept: a letter or underscore, then
// letters, digits or underscores.
bool is_assignment(const std::string& s) {
  size_t eq = s.find('=');
  // The first '=' ends the name, so the value may be empty or hold further '=' signs.
  if (eq == 0 || eq == std::string::npos) return false;
  for (size_t i = 0; i < eq; ++i) {
    char c = s[i];
    bool letter = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || c == '_';
    if (!letter && !(i > 0 && c >= '0' && c <= '9')) return false;
  }
  return true;
}

void replace_all(std::string& text, const std::string& marker, const std::string& by) {
  // The search resumes after the inserted text, so a replacement that itself contains the marker
  // is not expanded again and the loop ends. `marker` must not be empty.
  for (size_t at = text.find(marker); at != std::string::npos;
       at = text.find(marker, at + by.size()))
    text.replace(at, marker.size(), by);
}

// The directives that fill in the current case; each returns the message
// of a malformed line, or the empty string. `words` are the arguments.
using directive_handler = std::string (*)(const std::vector<std::string>& words,
                                          known_answer_case& c);

std::string stream_directive(const std::vector<std::string>& words, std::string& target,
                             const char* name) {
  if (words.size() != 1) return std::string(name) + " takes one string";
  // Appending lets a long stream be spread over several lines of the same directive. No newline is
  // added between them; the strings must carry their own \n.
  target += words[0];
  return "";
}

// "case" and "run" are absent because they depend on parse_cases' own state, which a handler
// cannot see.
const std::pair<const char*, directive_handler> directives[] = {
    {"stdin", [](const std::vector<std::string>& w,
                 known_answer_case& c) { return stream_directive(w, c.stdin_bytes, "stdin"); }},
    {"stdout",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       return stream_directive(w, c.expected_stdout, "stdout");
     }},
    {"stderr",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       return stream_directive(w, c.expected_stderr, "stderr");
     }},
    {"status",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       return w.size() == 1 && parse_int(w[0], 0, 255, c.expected_status)
                  ? std::string()
                  : "status takes a number from 0 to 255";
     }},
    {"timeout",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       return w.size() == 1 && parse_int(w[0], 1, 86400, c.timeout_seconds)
                  ? std::string()
                  : "timeout takes a number of seconds";
     }},
    {"work",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       char* end = nullptr;
       c.work = w.size() == 1 ? std::strtoll(w[0].c_str(), &end, 10) : -1;
       // With the wrong number of words `end` stays null and is tested before it is dereferenced.
       // The comparison with the start of the word refuses an empty string, which would otherwise
       // read as 0. An overflowing number is clamped to the largest long long and fails the upper
       // limit.
       return end && end != w[0].c_str() && *end == '\0' && c.work >= 0 && c.work < (1LL << 53)
                  ? std::string()
                  : "work takes a whole number from 0";
     }},
    {"cost",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       char* end = nullptr;
       c.cost_seconds = w.size() == 1 ? std::strtod(w[0].c_str(), &end) : 0;
       // An empty word converts to 0 and fails the lower bound; "inf" fails the upper one, and
       // "nan" fails both comparisons.
       return end && *end == '\0' && c.cost_seconds > 0 && c.cost_seconds < 1e9
                  ? std::string()
                  : "cost takes a positive number of seconds";
     }},
    {"env",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       if (w.size() != 1 || !is_assignment(w[0])) return std::string("env takes one NAME=VALUE");
       if (holds_nul(w[0])) return std::string("env cannot hold a NUL byte (\\x00)");
       c.env.push_back(w[0]);
       return std::string();
     }},
    {"tags",
     [](const std::vector<std::string>& w, known_answer_case& c) {
       c.tags.insert(c.tags.end(), w.begin(), w.end());
       return std::string();
     }},
};

// The words of each line that holds a directive, with its line number.
std::vector<std::pair<int, std::string>> directive_lines(const std::string& text) {
  std::vector<std::pair<int, std::string>> lines;
  int line_no = 0;
  // A text ending in '\n' takes one more round with pos == text.size(), which yields an empty line
  // and is dropped below. Setting pos to eol + 1 then passes the size and ends the loop.
  for (size_t pos = 0; pos <= text.size();) {
    size_t eol = text.find('\n', pos);
    if (eol == std::string::npos) eol = text.size();
    std::string line = text.substr(pos, eol - pos);
    pos = eol + 1;
    ++line_no;
    size_t first = 0;
    while (first < line.size() && is_blank(line[first]))
      ++first;
    // Skipped lines still count in line_no, so messages match the file. A '#' further along a line
    // is an ordinary character, not a comment.
    if (first < line.size() && line[first] != '#') lines.emplace_back(line_no, line);
  }
  return lines;
}

}  // namespace

bool parse_cases(const std::string& text, const std::string& path,
                 std::vector<known_answer_case>& cases, std::string& error) {
  // Cases collect here and reach `cases` only once the whole text has parsed, so a failure leaves
  // the caller's list unchanged. Names already in that list count as taken, which catches
  // duplicates across calls.
  std::vector<known_answer_case> parsed;
  std::set<std::string> names;
  for (const auto& c : cases)
    names.insert(c.name);
  bool has_run = false;

  auto fail = [&](int line, const std::string& message) {
    error = path + ":" + std::to_string(line) + ": " + message;
    return false;
  };
  // Runs when the next case begins and once more after the last line, so a missing run line is
  // reported where the case ends, not where it starts. A text without cases passes.
  auto finish_case = [&](int line) {
    if (!parsed.empty() && !has_run)
      return fail(line, "case '" + parsed.back().name + "' has no run line");
    return true;
  };

  for (const auto& [line_no, line] : directive_lines(text)) {
    std::vector<std::string> words;
    std::string word_error;
    if (!split_words(line, words, word_error)) return fail(line_no, word_error);
    // words[0] exists because directive_lines drops blank lines, and any other line yields a word
    // or an error.
    const std::string directive = words[0];
    const std::vector<std::string> args(words.begin() + 1, words.end());

    if (directive == "case") {
      if (!finish_case(line_no)) return false;
      if (args.size() != 1) return fail(line_no, "case takes one name");
      // A quoted name could bring in a newline or tab through an escape.
      if (std::any_of(args[0].begin(), args[0].end(), is_control))
        return fail(line_no, "case name holds a control character");
      if (!names.insert(args[0]).second)
        return fail(line_no, "duplicate case name '" + args[0] + "'");
      known_answer_case c;
      c.name = args[0];
      c.file = path;
      c.line = line_no;
      parsed.push_back(c);
      has_run = false;
      continue;
    }
    if (parsed.empty()) return fail(line_no, "'" + directive + "' before any case");
    // The reference lasts for this line only; a later push_back may move the records.
    known_answer_case& c = parsed.back();
    if (directive == "run") {
      if (has_run) return fail(line_no, "second run line in one case");
      if (args.empty()) return fail(line_no, "run needs a program");
      if (std::any_of(args.begin(), args.end(), holds_nul))
        return fail(line_no, "run words cannot hold a NUL byte (\\x00)");
      c.argv = args;
      has_run = true;
      continue;
    }
    const auto* handler = std::find_if(std::begin(directives), std::end(directives),
                                       [&](const auto& d) { return directive == d.first; });
    if (handler == std::end(directives))
      return fail(line_no, "unknown directive '" + directive + "'");
    if (std::string message = handler->second(args, c); !message.empty())
      return fail(line_no, message);
  }
  // A case left without a run line is reported at the end of the file.
  if (!finish_case(1 + static_cast<int>(std::count(text.begin(), text.end(), '\n')))) return false;
  cases.insert(cases.end(), parsed.begin(), parsed.end());
  return true;
}

bool read_case_file(const std::string& path, std::vector<known_answer_case>& cases,
                    std::string& error) {
  std::string text;
  return read_regular_file(path, "a case file", text, error) &&
         parse_cases(text, path, cases, error);
}

void expand_out_dir(known_answer_case& c, const std::string& out_dir,
                    const std::string& env_out_dir) {
  for (auto& arg : c.argv)
    replace_all(arg, "@OUT@", out_dir);
  for (auto& assignment : c.env) {
    size_t eq = assignment.find('=');
    // The '=' is certain to be there for entries that came through the env directive, which checks
    // for it. Only the value is expanded: with env_out_dir "/o", "P=@OUT@/x" is cut back to "P="
    // and becomes "P=/o/x".
    std::string value = assignment.substr(eq + 1);
    if (value.find("@OUT@") != std::string::npos) replace_all(value, "@OUT@", env_out_dir);
    assignment.resize(eq + 1);
    assignment += value;
  }
}
