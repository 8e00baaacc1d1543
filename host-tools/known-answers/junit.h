// The run as JUnit XML for CI: one test case per row.
#pragma once

#include <string>
#include <vector>

#include "json_report.h"
#include "results.h"

// Class name: the program; name: the case. FAIL is a failure, UNRESOLVED
// an error, UNSUPPORTED and SKIPPED are skipped with their reason.
bool write_junit(const std::string& path, const json& meta,
                 const std::vector<case_outcome>& outcomes);
