// known-answers expect REPORT.json: the expectations file that keeps the
// next run of the same tool green, written from a report of its run.
#pragma once

#include <cstdio>
#include <string>

// Writes the expectations file for a report: every row that ran and did
// not pass, never a skipped one. Returns 0, or 2 when `report_path` is not
// a report.
int write_expectations(const std::string& report_path, FILE* out);

// `args` are the subcommand's own arguments: one report.
int expect_command(int count, char** args);
