// known-answers compare OLD.json NEW.json: what changed between two runs.
#pragma once

#include <cstdio>
#include <string>

struct compare_options {
  bool fail_on_change = false;  // a row whose result changed at all fails too
  double slower_than = 0;       // a ratio above 1 beyond the spread that fails; 0: none
};

// Prints each row's results and time ratio (new / old, where it passed
// in both), the geometric mean of those ratios and the rows that got
// worse or better (row_change.h has the rule), or whose cause changed
// under the same word; a new report from a stopped run is worse, and so,
// with a threshold, is a row slower than it beyond the spread of both
// reports. Returns 1 when anything got worse (or changed, with
// fail_on_change), 0 otherwise, 2 when a file is not a report.
int compare_reports(const std::string& old_path, const std::string& new_path,
                    const compare_options& c, FILE* out);

// The subcommand's arguments: OLD NEW [--fail-on-change] [--slower-than R];
// false with `error`.
bool parse_compare_options(int count, char** args, std::string& old_path, std::string& new_path,
                           compare_options& c, std::string& error);
