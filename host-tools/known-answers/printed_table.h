// The run's table for people: one line per case, then the closing line.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "figures.h"
#include "results.h"

struct table_layout {
  size_t name_width = 4;
  bool compare_native = false;  // native, tool and slowdown columns
};

void print_table_header(FILE* out, const table_layout& t);
void print_table_row(FILE* out, const table_layout& t, const case_outcome& o);

// The slowdowns' geometric mean, the rows it is over, and each series'
// start-up and steady-state figures, each with its spread.
void print_figures(FILE* out, const run_figures& f);

// The rows whose word is a failure, again, each with its first detail
// line, after "failed rows (N):"; nothing when none failed.
void print_failed_rows(FILE* out, const std::vector<case_outcome>& outcomes);

// "N passed, M failed, K unsupported, S skipped, U unresolved": every word
// of outcome_table with its count.
void print_closing_line(FILE* out, const run_totals& totals);
