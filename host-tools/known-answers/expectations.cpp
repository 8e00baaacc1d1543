#include "expectations.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <fnmatch.h>
#include <fstream>

#include "json_report.h"

namespace {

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
  word.clear();
  if (i < line.size() && line[i] == '"') {
    for (++i; i < line.size(); ++i) {
      if (line[i] == '"') {
        ++i;
        return true;
      }
      if (line[i] == '\\' && i + 1 < line.size()) ++i;
      word += line[i];
    }
    return false;
  }
  while (i < line.size() && !is_blank(line[i]))
    word += line[i++];
  return true;
}

bool expectable(outcome o) {
  return o == outcome::fail || o == outcome::timeout || o == outcome::unsupported ||
         o == outcome::unresolved;
}

bool word_named(const std::string& word, outcome& o) {
  for (const auto& t : outcome_table)
    if (word == t.word && expectable(t.result)) {
      o = t.result;
      return true;
    }
  return false;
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

}  // namespace

bool read_expectations(const std::string& path, std::vector<expectation>& entries,
                       std::string& error) {
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot open";
    return false;
  }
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
    if (!word_named(word, e.result))
      return fail("'" + word + "' is not FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED");
    i = skip_blanks(line, i);
    static const std::string cause_key = "cause=";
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
  return pattern == name || fnmatch(pattern.c_str(), name.c_str(), 0) == 0;
}

const expectation* expectation_for(const std::vector<expectation>& entries,
                                   const std::string& name) {
  for (const auto& e : entries)
    if (e.pattern == name) return &e;
  for (const auto& e : entries)
    if (expectation_matches(e.pattern, name)) return &e;
  return nullptr;
}

std::string where(const expectation& e) {
  return e.file + ":" + std::to_string(e.line);
}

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
  return {v.result, v.detail + (v.detail.empty() ? "" : "; ") + listed, v.cause};
}

std::string pattern_for_name(const std::string& name) {
  std::string word;
  bool quote = name.empty() || name[0] == '#';
  for (char c : name) {
    if (c == '*' || c == '?' || c == '[' || c == '\\') word += '\\';
    quote = quote || is_blank(c) || c == '"';
    word += c;
  }
  return quote ? in_quotes(word) : word;
}

int write_expectations(const std::string& report_path, FILE* out) {
  json report = read_report(report_path);
  if (report.is_discarded()) {
    std::fprintf(stderr, "known-answers expect: %s is not a known-answers JSON report\n",
                 report_path.c_str());
    return 2;
  }
  struct entry {
    std::string pattern, word, cause, reason;
  };
  std::vector<entry> rows;
  size_t width = 0, cause_width = 0;
  for (const auto& c : report["cases"]) {
    std::string result = c["result"];
    if (result == "XFAIL" && c["expected"].is_object()) result = c["expected"]["result"];
    outcome o;
    if (!word_named(result, o)) continue;  // passed, skipped, or not a word of ours
    std::string reason = first_line(c["detail"].get<std::string>());
    if (reason.empty()) reason = "no detail";
    // How the row ended is its cause; a row that did not run has none.
    std::string cause;
    if (c.contains("cause") && c["cause"].is_string() && !c["cause"].get<std::string>().empty())
      cause = "cause=" + in_quotes(c["cause"].get<std::string>());
    rows.push_back({pattern_for_name(c["name"]), result, cause, reason});
    width = std::max(width, rows.back().pattern.size());
    cause_width = std::max(cause_width, cause.size());
  }
  const json& meta = report["meta"];
  std::string wrapper;
  if (meta.is_object() && meta["wrapper"].is_array())
    for (const auto& w : meta["wrapper"])
      if (w.is_string()) wrapper += (wrapper.empty() ? "" : " ") + w.get<std::string>();
  std::fprintf(out, "# Expected results %s, from %s.\n",
               wrapper.empty() ? "natively" : ("under " + wrapper).c_str(), report_path.c_str());
  std::fprintf(out,
               "# case  result  cause  reason (a case name, or a glob over the whole name; the "
               "cause, how the row ended, must be in its first detail line)\n");
  for (const auto& r : rows)
    std::fprintf(out, "%-*s  %-11s  %-*s  %s\n", static_cast<int>(width), r.pattern.c_str(),
                 r.word.c_str(), static_cast<int>(cause_width), r.cause.c_str(), r.reason.c_str());
  return 0;
}
