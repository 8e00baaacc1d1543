// A folder of reports: `--history DIR` keeps every run's report there,
// and `known-answers report DIR` reads them all.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "json_report.h"

bool is_folder(const std::string& path);

// The reports in a folder: its files named *.json, by name.
std::vector<std::string> reports_in(const std::string& folder);

// Writes the run's report into the folder under a new name made from its
// date and commit, "2027-01-04T084131Z-95cd31b1a2.json" (with "_2" and so
// on before ".json", which sort after it, when a report of that second and
// commit is there);
// `kept` is its path. False with `error` when it cannot be written.
bool keep_in_history(const std::string& folder, const json& meta,
                     const std::vector<case_outcome>& outcomes, std::string& kept,
                     std::string& error);

// What changed since the report before `kept` in the folder of the same
// tool, build and table, by compare's rules, worse rows first.
void print_since_previous(FILE* out, const std::string& folder, const std::string& kept);
