/*
 * Turns the record of one process into a verdict. judge first asks whether the process started,
 * then how it ended, then compares both output streams, and joins every mismatch into one text.
 * That text decides the result: if it is empty the case passes. The helpers keep no state and only
 * put bytes, wait statuses and differences into words.
 */
#include "verdict.h"

#include <cstdio>
#include <cstring>
#include <sys/wait.h>

namespace {

// Takes unsigned char because a negative char would be widened to int and print as 0xffffffff
// instead of 0xff. 'l' gives 'l' (0x6c) and a newline gives 0x0a; the apostrophe is shown in hex
// only, since it would blur the quotes.
std::string show_byte(unsigned char b) {
  char text[32];
  if (b >= 0x20 && b < 0x7f && b != '\'')
    std::snprintf(text, sizeof text, "'%c' (0x%02x)", b, b);
  else
    std::snprintf(text, sizeof text, "0x%02x", b);
  return text;
}

// Expects the raw value from wait, not an exit code: on Linux, exit 3 arrives as 768. WEXITSTATUS
// and WTERMSIG have meaning only after their matching test.
std::string describe_status(int wait_status) {
  if (WIFEXITED(wait_status)) return "status " + std::to_string(WEXITSTATUS(wait_status));
  if (WIFSIGNALED(wait_status)) {
    int sig = WTERMSIG(wait_status);
    return "killed by signal " + std::to_string(sig) + " (" + strsignal(sig) + ")";
  }
  return "wait status " + std::to_string(wait_status);
}

}  // namespace

const char* outcome_word(outcome o) {
  switch (o) {
    case outcome::pass: return "PASS";
    case outcome::fail: return "FAIL";
    case outcome::not_run: return "NOT RUN";
  }
  return "?";
}

std::string describe_difference(const std::string& stream, const std::string& expected,
                                const std::string& actual) {
  if (expected == actual) return "";
  // Stops at the first unequal byte or at the end of the shorter string. For "abc" against "ab" it
  // stops at 2, where only the actual side has ended; both cannot end together, as equal strings
  // have already returned.
  size_t at = 0;
  while (at < expected.size() && at < actual.size() && expected[at] == actual[at]) ++at;
  std::string text = stream + " differs at byte " + std::to_string(at) + ": expected ";
  text += at < expected.size() ? show_byte(expected[at]) : "end of output";
  text += ", got ";
  text += at < actual.size() ? show_byte(actual[at]) : "end of output";
  text += " (" + std::to_string(actual.size()) + " bytes, expected " +
          std::to_string(expected.size()) + ")";
  return text;
}

verdict judge(const known_answer_case& c, const process_result& run) {
  verdict v;
  v.seconds = run.seconds;
  // Must come before the other checks: a case expecting no output and status 0 could otherwise
  // seem to match a process that never ran.
  if (!run.started) {
    v.result = outcome::not_run;
    v.detail = run.start_error;
    return v;
  }
  std::string problems;
  auto note = [&](const std::string& text) {
    if (text.empty()) return;
    if (!problems.empty()) problems += "; ";
    problems += text;
  };
  // A time-out takes the place of the status check, so it gives one problem and not two. The
  // streams are still compared, and partial output is reported after it.
  if (run.timed_out) {
    note("timed out after " + std::to_string(c.timeout_seconds) + " s");
  } else if (!WIFEXITED(run.wait_status) ||
             WEXITSTATUS(run.wait_status) != c.expected_status) {
    note(describe_status(run.wait_status) + ", expected status " +
         std::to_string(c.expected_status));
  }
  note(describe_difference("stdout", c.expected_stdout, run.stdout_bytes));
  note(describe_difference("stderr", c.expected_stderr, run.stderr_bytes));
  v.result = problems.empty() ? outcome::pass : outcome::fail;
  v.detail = problems;
  return v;
}
