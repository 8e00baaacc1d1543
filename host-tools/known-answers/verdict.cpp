#include "verdict.h"

#include <algorithm>
#include <cctype>
#include <cstdio>
#include <regex.h>
#include <sys/wait.h>
#include <vector>

#include "signal_names.h"

namespace {

// A shown line is cut here, so that one long line cannot flood the table.
constexpr size_t shown_line_bytes = 120;

std::vector<std::string> lines_of(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t eol = bytes.find('\n', start);
    size_t end = eol == std::string::npos ? bytes.size() : eol + 1;
    lines.push_back(bytes.substr(start, end - start));
    start = end;
  }
  return lines;
}

std::string shown_line(const std::vector<std::string>& lines, size_t i) {
  if (i >= lines.size()) return "end of output";
  const std::string& line = lines[i];
  if (line.size() <= shown_line_bytes) return "\"" + escaped(line) + "\"";
  return "\"" + escaped(line.substr(0, shown_line_bytes)) + "\"...";
}

}  // namespace

// An XFAIL counts as ran by the word it stands for (see ran_as).
const std::array<outcome_traits, 9> outcome_table = {{
    // result              word           total          closing              failure ran    strict require shown
    {outcome::pass, "PASS", "passed", "passed", false, true, false, false, true},
    {outcome::flakypass, "FLAKYPASS", "flakypass", "passed on a retry", false, true, false, false,
     false},
    {outcome::fail, "FAIL", "failed", "failed", true, true, false, false, true},
    {outcome::xfail, "XFAIL", "xfail", "xfail", false, true, false, false, false},
    {outcome::xpass, "XPASS", "xpass", "xpass", true, true, false, false, false},
    {outcome::timeout, "TIMEOUT", "timeout", "timed out", true, true, false, false, false},
    {outcome::unsupported, "UNSUPPORTED", "unsupported", "unsupported", false, false, true, true,
     true},
    {outcome::skipped, "SKIPPED", "skipped", "skipped", false, false, true, false, true},
    {outcome::unresolved, "UNRESOLVED", "unresolved", "unresolved", true, false, false, false,
     true},
}};

const outcome_traits& traits_of(outcome o) {
  for (const auto& t : outcome_table)
    if (t.result == o) return t;
  return outcome_table.back();
}

const char* outcome_word(outcome o) {
  return traits_of(o).word;
}

std::string escaped(const std::string& bytes) {
  std::string text;
  for (unsigned char c : bytes) {
    switch (c) {
      case '\n':
        text += "\\n";
        break;
      case '\t':
        text += "\\t";
        break;
      case '\\':
        text += "\\\\";
        break;
      case '"':
        text += "\\\"";
        break;
      default:
        if (c >= 0x20 && c < 0x7f) {
          text += static_cast<char>(c);
        } else {
          char hex[8];
          std::snprintf(hex, sizeof hex, "\\x%02x", c);
          text += hex;
        }
    }
  }
  return text;
}

std::string describe_difference(const std::string& stream, const std::string& expected,
                                const std::string& actual) {
  if (expected == actual) return "";
  std::vector<std::string> want = lines_of(expected), got = lines_of(actual);
  size_t i = 0;
  while (i < want.size() && i < got.size() && want[i] == got[i])
    ++i;
  return stream + " line " + std::to_string(i + 1) + ": expected " + shown_line(want, i) +
         ", got " + shown_line(got, i);
}

std::string describe_ending(int wait_status) {
  if (WIFEXITED(wait_status)) return "status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) return "killed by " + signal_name(WTERMSIG(wait_status));
  return "wait status " + std::to_string(wait_status);
}

std::string telling_line(const std::string& bytes) {
  std::string last_non_empty, last_worded;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = std::min(bytes.find('\n', start), bytes.size());
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) last_non_empty = line;
    if (std::any_of(line.begin(), line.end(), [](unsigned char c) { return std::isalpha(c); }))
      last_worded = line;
    start = end + 1;
  }
  std::string line = last_worded.empty() ? last_non_empty : last_worded;
  if (line.size() > 160) line = line.substr(0, 160) + "...";
  return escaped(line);
}

std::string regex_error(const std::string& pattern) {
  regex_t compiled;
  int code = regcomp(&compiled, pattern.c_str(), REG_EXTENDED | REG_NOSUB);
  if (code == 0) {
    regfree(&compiled);
    return "";
  }
  char message[256];
  regerror(code, &compiled, message, sizeof message);
  return message;
}

std::string stderr_rule::kept(const std::string& bytes) const {
  if (filters.empty()) return bytes;
  std::vector<regex_t> compiled;
  for (const auto& f : filters) {
    regex_t r;
    if (regcomp(&r, f.c_str(), REG_EXTENDED | REG_NOSUB) == 0) compiled.push_back(r);
  }
  std::string text;
  for (const auto& line : lines_of(bytes)) {
    const std::string bare = line.substr(0, line.find('\n'));
    if (std::none_of(compiled.begin(), compiled.end(), [&](const regex_t& r) {
          return regexec(&r, bare.c_str(), 0, nullptr, 0) == 0;
        }))
      text += line;
  }
  for (auto& r : compiled)
    regfree(&r);
  return text;
}

verdict judge(const known_answer_case& c, const process_result& run, double timeout_seconds,
              const stderr_rule& stderr_handling) {
  verdict v;
  if (!run.started) {
    v.result = outcome::unresolved;
    v.detail = run.start_error;
    return v;
  }
  if (run.interrupted) {
    v.result = outcome::unresolved;
    v.detail = "ended unfinished: the runner was stopped";
    return v;
  }
  const std::string err = stderr_handling.ignore ? "" : stderr_handling.kept(run.stderr_bytes);
  const std::string stderr_difference =
      stderr_handling.ignore ? "" : describe_difference("stderr", c.expected_stderr, err);
  std::vector<std::string> problems;
  char limit[32];
  std::snprintf(limit, sizeof limit, "%g", timeout_seconds);
  bool ending_shown = true;
  if (run.timed_out) {
    problems.push_back(std::string("timed out after ") + limit + " s, ended");
  } else if (run.stdout_over_cap || run.stderr_over_cap) {
    v.cause = std::string(run.stdout_over_cap ? "stdout" : "stderr") + ": output exceeds " +
              std::to_string(default_output_cap) + " bytes";
    problems.push_back(v.cause + ", ended");
  } else if (!WIFEXITED(run.wait_status) || WEXITSTATUS(run.wait_status) != c.expected_status) {
    std::string ending =
        describe_ending(run.wait_status) + ", expected status " + std::to_string(c.expected_status);
    // A crash's cause (a tool's own exception, its last words) is rarely
    // the first line of stderr that differs: a traceback's says nothing.
    const std::string said = telling_line(err);
    if (!said.empty() && stderr_difference.find("got \"" + said) == std::string::npos)
      ending += ", stderr \"" + said + "\"";
    problems.push_back(ending);
  } else {
    ending_shown = false;
  }
  for (const auto& text :
       {describe_difference("stdout", c.expected_stdout, run.stdout_bytes), stderr_difference})
    if (!text.empty()) problems.push_back(text);
  if (v.cause.empty()) v.cause = run.timed_out ? "timed out" : describe_ending(run.wait_status);
  v.result = run.timed_out ? outcome::timeout : problems.empty() ? outcome::pass : outcome::fail;
  for (const auto& p : problems)
    v.detail += (v.detail.empty() ? "" : "; ") + p;
  if (!problems.empty() && !ending_shown) v.detail += " (" + describe_ending(run.wait_status) + ")";
  return v;
}
