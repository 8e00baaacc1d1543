/*
 * Reads expectations files and judges verdicts against them. Each line gives a case pattern, a
 * result word, an optional cause and a reason; expectation_for picks the entry for a case, and
 * against_expectation combines that entry with the verdict the case got. The functions at the end
 * write the same syntax, so their quoting and escaping must stay in step with take_word and
 * fnmatch.
 */
#include "expectations.h"

#include <cctype>
#include <fnmatch.h>
#include <sstream>

#include "regular_file.h"

namespace {

// Carriage return counts as blank, so files with CRLF line ends parse the same: it is trimmed from
// the end of the reason.
bool is_blank(char c) {
  return c == ' ' || c == '\t' || c == '\r';
}

size_t skip_blanks(const std::string& line, size_t i) {
  while (i < line.size() && is_blank(line[i]))
    ++i;
  return i;
}

// A bare word, or one in double quotes with \" and \\ escapes; false when
// a quote is not closed.
bool take_word(const std::string& line, size_t& i, std::string& word) {
  // On success `i` is left just past the word or its closing quote. At the end of the line the
  // word is empty and the result still true, so callers test for emptiness themselves.
  word.clear();
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size(); ++i) {
      if (line[i] == '"') {
        ++i;
        return true;
      }
      // The backslash is dropped and whatever follows is taken literally, which keeps an escaped
      // quote from ending the word.
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      word += line[i];
    }
    return false;
  }
  while (i < line.size() && !is_blank(line[i]))
    word += line[i++];
  return true;
}

// A word in double quotes, as take_word reads it back.
std::string in_quotes(const std::string& text) {
  std::string quoted = "\"";
  for (char c : text)
    quoted += c == '\\' || c == '"' ? std::string("\\") + c : std::string(1, c);
  return quoted + "\"";
}

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

bool expectable(outcome o) {
  return o == outcome::fail || o == outcome::timeout || o == outcome::unsupported ||
         o == outcome::unresolved;
}

}  // namespace

// Passing, skipped and already judged outcomes are refused, and `o` is then left as it was.
bool expectable_word(const std::string& word, outcome& o) {
  for (const auto& t : outcome_table)
    if (word == t.word && expectable(t.result)) {
      o = t.result;
      return true;
    }
  return false;
}

// Appends to `entries`, so a pattern already there from an earlier call counts as a duplicate too.
// On failure the entries read before the bad line remain.
bool read_expectations(const std::string& path, std::vector<expectation>& entries,
                       std::string& error) {
  std::string text;
  if (!read_regular_file(path, "an expectations file", text, error)) return false;
  std::istringstream in(text);
  int line_no = 0;
  for (std::string line; std::getline(in, line);) {
    // A byte-order mark, as some editors write one, is no part of a name.
    if (++line_no == 1 && line.rfind("\xef\xbb\xbf", 0) == 0) line.erase(0, 3);
    auto fail = [&](const std::string& message) {
      error = path + ":";
      error.append(std::to_string(line_no)).append(": ").append(message);
      return false;
    };
    size_t i = skip_blanks(line, 0);
    if (i == line.size() || line[i] == '#') continue;
    expectation e;
    e.file = path;
    e.line = line_no;
    if (!take_word(line, i, e.pattern)) return fail("unterminated quote");
    if (e.pattern.empty()) return fail("an empty case name");
    std::string word;
    i = skip_blanks(line, i);
    take_word(line, i, word);
    if (word.empty()) return fail("no result word after '" + e.pattern + "'");
    if (!expectable_word(word, e.result))
      return fail("'" + word + "' is not FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED");
    i = skip_blanks(line, i);
    static const std::string cause_key = "cause=";
    // The cause is optional: without this key, the rest of the line is the reason.
    if (line.compare(i, cause_key.size(), cause_key) == 0) {
      i += cause_key.size();
      if (!take_word(line, i, e.cause)) return fail("unterminated quote");
      if (e.cause.empty()) return fail("an empty cause for '" + e.pattern + "'");
      i = skip_blanks(line, i);
    }
    e.reason = line.substr(i);
    while (!e.reason.empty() && is_blank(e.reason.back()))
      e.reason.pop_back();
    if (e.reason.empty()) return fail("no reason for '" + e.pattern + "'");
    // The second of two would never be used, whatever it says.
    for (const auto& earlier : entries)
      if (earlier.pattern == e.pattern)
        return fail("'" + e.pattern + "' is listed already, at " + where(earlier));
    entries.push_back(e);
  }
  return true;
}

bool expectation_matches(const std::string& pattern, const std::string& name) {
  // Plain equality comes first, so a name holding glob characters matches itself even unescaped.
  // With no flags, * also matches a slash.
  return pattern == name || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

const expectation* expectation_for(const std::vector<expectation>& entries,
                                   const std::string& name) {
  // An exact name wins over a glob wherever it stands in the list; among globs the first listed
  // wins.
  for (const auto& e : entries)
    if (e.pattern == name) return &e;
  for (const auto& e : entries)
    if (expectation_matches(e.pattern, name)) return &e;
  return nullptr;
}

std::string where(const expectation& e) {
  return e.file + ":" + std::to_string(e.line);
}

// Finds the cause as whole words: "exit 1" is not found in "exit 12". Text right after "expected "
// is passed over, so in "expected exit 0, got exit 1" the cause "exit 0" does not hold but "exit
// 1" does. `cause` must not be empty, as its first and last characters are read.
bool holds_cause(const std::string& line, const std::string& cause) {
  auto word_char = [](char c) { return std::isalnum(static_cast<unsigned char>(c)) != 0; };
  static const std::string expected = "expected ";
  for (size_t at = line.find(cause); at != std::string::npos; at = line.find(cause, at + 1)) {
    const size_t end = at + cause.size();
    const bool starts = at == 0 || !word_char(line[at - 1]) || !word_char(cause.front());
    const bool ends = end == line.size() || !word_char(line[end]) || !word_char(cause.back());
    const bool is_expected =
        at >= expected.size() && line.compare(at - expected.size(), expected.size(), expected) == 0;
    if (starts && ends && !is_expected) return true;
  }
  return false;
}

verdict against_expectation(const verdict& v, const expectation& e) {
  const std::string listed = where(e) + " lists it as " + outcome_word(e.result) +
                             (e.cause.empty() ? "" : " with cause \"" + e.cause + "\"") + " (" +
                             e.reason + ")";
  // The same result with a cause that does not hold becomes a plain failure, even where the listed
  // result was a timeout.
  if (v.result == e.result) {
    if (e.cause.empty() || holds_cause(first_line(v.detail), e.cause))
      return {outcome::xfail, v.detail, v.cause};
    // A known crash that became a wrong answer is news, not the known fault.
    const std::string cause = v.cause.empty() ? first_line(v.detail) : v.cause;
    return {outcome::fail, v.detail + "; " + listed + ", but its cause is \"" + cause + "\"",
            v.cause};
  }
  if (v.result == outcome::pass)
    return {outcome::xpass, "passed, but " + listed + ": remove that line", v.cause};
  if (v.result == outcome::skipped) return v;
  // Another kind of failure than the listed one keeps its own result, with the listing added to
  // the detail.
  return {v.result, v.detail + (v.detail.empty() ? "" : "; ") + listed, v.cause};
}

std::string pattern_for_name(const std::string& name) {
  std::string word;
  bool quote = name.empty() || name[0] == '#';
  for (char c : name) {
    // Glob characters are escaped so that fnmatch takes them literally. Quoting adds a second
    // layer: a b[1] becomes "a b\\[1]", from which take_word restores a b\[1]. A leading # needs
    // quotes, or the line would be read as a comment.
    if (c == '*' || c == '?' || c == '[' || c == '\\') word += '\\';
    quote = quote || is_blank(c) || c == '"';
    word += c;
  }
  return quote ? in_quotes(word) : word;
}

std::string cause_field(const std::string& cause) {
  // Only quoting is needed here, as holds_cause searches for plain text, not a glob.
  return "cause=" + in_quotes(cause);
}
