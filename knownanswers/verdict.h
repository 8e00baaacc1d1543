// Compares what a case did with what its row expects.
#pragma once

#include <string>

#include "case_table.h"
#include "process.h"

// PASS and FAIL: the case ran. The others: it did not run, for a reason of
// the tool (UNSUPPORTED), of the user (SKIPPED) or of the set-up
// (UNRESOLVED: the program or the wrapper could not be started).
enum class outcome { pass, fail, unsupported, skipped, unresolved };

const char* outcome_word(outcome o);

struct verdict {
  outcome result = outcome::unresolved;
  std::string detail;  // what differed, or why the case did not run
};

// Bytes as they would be written in a case file: printable ASCII as it is,
// everything else as \n, \t, \\, \" or \xHH.
std::string escaped(const std::string& bytes);

// "SIGSEGV" for 11; the number for a signal without a name.
std::string signal_name(int sig);

// The first differing line of a stream, as `stdout line 2: expected
// "...", got "..."`, or the empty string when the bytes are equal.
std::string describe_difference(const std::string& stream, const std::string& expected,
                                const std::string& actual);

// How the process ended: "status 3", "killed by SIGSEGV".
std::string describe_ending(int wait_status);

// `timeout_seconds` is the limit the case ran with; with `ignore_stderr`
// standard error is not compared.
verdict judge(const known_answer_case& c, const process_result& run, double timeout_seconds,
              bool ignore_stderr = false);
