// Compares what a case did with what its row expects.
#pragma once

#include <string>

#include "case_table.h"
#include "process.h"

enum class outcome { pass, fail, not_run };

struct verdict {
  outcome result = outcome::not_run;
  std::string detail;  // what differed, or why the case was not run
  double seconds = 0;
};

// The first difference between expected and actual bytes, described for a
// person, or the empty string when they are equal.
std::string describe_difference(const std::string& stream, const std::string& expected,
                                const std::string& actual);

verdict judge(const known_answer_case& c, const process_result& run);

const char* outcome_word(outcome o);
