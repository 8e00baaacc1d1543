// The run as JUnit XML for CI: one test case per row.
#pragma once

#include <string>
#include <vector>

#include "results.h"

// What the suite says of the run.
struct junit_suite {
  std::string wrapper;  // the command line, "" natively
  std::string date, host;
};

// Class name: the program; name: the case. FAIL is a failure, UNRESOLVED
// an error, UNSUPPORTED and SKIPPED are skipped with their reason. False
// with `error` when the file cannot be written (as write_output writes).
bool write_junit(const std::string& path, const junit_suite& suite,
                 const std::vector<case_outcome>& outcomes, std::string& error);
