// known-answers compare OLD.json NEW.json: what changed between two runs.
#pragma once

#include <cstdio>
#include <string>

struct compare_options {
  bool fail_on_change = false;  // a row whose result changed at all fails too
  double slower_than = 0;       // a ratio beyond the spread that fails; 0: none
};

// Prints each row's results and time ratio (new / old), the geometric
// mean of the ratios and the rows that got worse or better. Worse: PASS
// to anything else; XFAIL to FAIL, TIMEOUT, UNSUPPORTED, UNRESOLVED or
// SKIPPED; a row of the old report missing from the new; a new report from
// a stopped run; with a threshold, a row slower than it beyond the spread
// of both reports. Returns 1 when anything got worse (or changed, with
// fail_on_change), 0 otherwise, 2 when a file is not a report.
int compare_reports(const std::string& old_path, const std::string& new_path,
                    const compare_options& c, FILE* out);

// The subcommand's arguments: OLD NEW [--fail-on-change] [--slower-than R];
// false with `error`.
bool parse_compare_options(int count, char** args, std::string& old_path, std::string& new_path,
                           compare_options& c, std::string& error);
