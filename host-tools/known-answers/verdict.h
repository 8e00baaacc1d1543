// Compares what a case did with what its row expects.
#pragma once

#include <string>
#include <vector>

#include "case_table.h"
#include "process.h"

#include <array>

// PASS, FAIL and TIMEOUT: the case ran (TIMEOUT: and was ended at its time
// limit). FLAKYPASS: it failed or timed out, and passed when run again
// (--retries). XFAIL and XPASS: an expectations file lists the row; it
// gave the listed result (XFAIL) or passed (XPASS). The others: it did not
// run, for a reason of the tool (UNSUPPORTED), of the user (SKIPPED) or of
// the set-up (UNRESOLVED: the program or the wrapper could not be started).
enum class outcome {
  pass,
  flakypass,
  fail,
  xfail,
  xpass,
  timeout,
  unsupported,
  skipped,
  unresolved
};

// What a result word means for the run as a whole. The exit status, the
// totals and every report read these flags, never the words themselves.
struct outcome_traits {
  outcome result;
  const char* word;        // as printed and in the reports
  const char* total_name;  // key of meta.totals
  const char* counted_as;  // in the closing line: "3 passed"
  bool is_failure;         // makes the run's status 1
  bool counts_as_ran;      // a run where no row counts as ran is not a success
  bool fails_strict;       // with --strict, a selected row of this word makes the status 1
  bool fails_require_all;  // with --require-all, likewise
  bool shown_when_zero;    // the closing line names it even when no row has it
};

// Every word, in the order of the closing line and the totals.
extern const std::array<outcome_traits, 9> outcome_table;

const outcome_traits& traits_of(outcome o);
const char* outcome_word(outcome o);

struct verdict {
  outcome result = outcome::unresolved;
  std::string detail;  // what differed, or why the case did not run
  // How the run ended, where a process ran: "status 3", "killed by
  // SIGILL", "timed out", "stdout: output exceeds 4194304 bytes"; its
  // detail's first line holds it, and an expectation's cause is checked
  // against that line.
  std::string cause;
};

// Bytes as they would be written in a case file: printable ASCII as it is,
// everything else as \n, \t, \\, \" or \xHH.
std::string escaped(const std::string& bytes);

// The first differing line of a stream, as `stdout line 2: expected
// "...", got "..."`, or the empty string when the bytes are equal.
std::string describe_difference(const std::string& stream, const std::string& expected,
                                const std::string& actual);

// How the process ended: "status 3", "killed by SIGSEGV".
std::string describe_ending(int wait_status);

// The most telling line of a stream, escaped: its last line that says
// anything in words (a tool's banner comes first, its complaint or its
// exception last, and its prefix alone, "==12== ", says nothing), else
// its last non-empty one; cut at 160 bytes.
std::string telling_line(const std::string& bytes);

// How standard error is compared: not at all (a tool's banners and logs,
// --ignore-stderr), or after dropping the lines that match one of
// `filters`, POSIX extended regular expressions (--stderr-filter).
struct stderr_rule {
  stderr_rule(bool ignore_all = false) : ignore(ignore_all) {}
  bool ignore;
  std::vector<std::string> filters;
  // `bytes` without the lines a filter matches.
  std::string kept(const std::string& bytes) const;
};

// The message for a pattern that is not an extended regular expression,
// or the empty string.
std::string regex_error(const std::string& pattern);

// `timeout_seconds` is the limit the case ran with.
verdict judge(const known_answer_case& c, const process_result& run, double timeout_seconds,
              const stderr_rule& stderr_handling = {});
