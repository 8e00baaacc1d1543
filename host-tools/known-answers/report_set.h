// Runner reports read side by side, for `known-answers report`: one column
// per report, one row per case name over all of them, in table order.
#pragma once

#include <array>
#include <string>
#include <vector>

#include "report_reader.h"

// One row in one report. Times are negative where the report has none.
struct report_cell {
  bool present = false;  // the report has this row
  std::string result;    // the result word
  std::string detail;
  double cpu_seconds = -1;
  double native_cpu_seconds = -1;
  // Tool CPU time / native CPU time, only where the row passed (or failed
  // as expected) on both sides; 0 otherwise. The spread is the min-max
  // over the repeat pairs, both 0 when the report has none.
  double slowdown = 0;
  double spread_low = 0, spread_high = 0;
  double work = -1;  // the row's amount of work (`work N`), -1 without one
  std::string log;   // the row's log file (--log-dir), "" without one
};

// A start-up cost and a steady-state slowdown fitted over one series of
// rows (one program, differing only in work): under the tool, CPU time =
// start-up + steady state x (native CPU time - native start-up).
struct series_figure {
  std::string series;
  int rows = 0;
  double startup_seconds = -1;  // -1 where the report has none (an intercept below zero)
  double steady_state_slowdown = 0;
  // Where the report has them: the spreads over the repeats (else 0, 0)
  // and the native start-up (else -1).
  double startup_low = 0, startup_high = 0;
  double steady_low = 0, steady_high = 0;
  double native_startup_seconds = -1;
};

struct report_column {
  size_t number = 0;  // its place among the reports read, from 1: "[2]" on the page
  std::string path;
  std::string tool;          // "native", or the wrapper's command line
  std::string label;         // short: "native", or the wrapper's program and first arguments
  std::string tool_version;  // the first line of its --version, or ""
  std::string commit;        // "" when unknown
  std::string date;          // as the report has it, "" when unknown
  std::string build;  // "default, avx": the build's preset and instruction set, "" when unknown
  std::string table_digest;  // "" when unknown
  bool compared = false;     // has native times (--compare-native)
  // The geometric mean of the slowdowns and the rows it is over, from the
  // report's figures; for an older report without them, taken here over
  // the rows that have a slowdown as above. 0 when there is none.
  double geometric_mean = 0;
  int geometric_mean_rows = 0;
  double geometric_mean_low = 0, geometric_mean_high = 0;  // over the repeats, where known
  std::vector<series_figure> series;
  // The run as the report describes it: label and text, for the page's
  // table of runs and the terminal's summary.
  std::vector<std::pair<std::string, std::string>> facts;
  std::string stopped_by;  // signal name, or ""
  // With `--diverge`: where the tool first went wrong in the row it
  // localised, as lines of text (the first names the row and the finding,
  // each further one a register that differed); empty without it.
  std::vector<std::string> divergence;
};

struct report_row {
  std::string name;
  std::string program;
};

struct report_set {
  std::vector<report_column> columns;
  std::vector<report_row> rows;
  std::vector<std::vector<report_cell>> cells;  // [row][column]
};

// Every result word a report may hold, in the order of the runner's totals.
extern const std::array<const char*, 9> report_result_words;

// Adds one report's column, and the rows it brings in its order; false
// with `error` when it holds no case, or shares no row with the reports
// before it (not the same table at all).
bool add_report(const runner_report& report, report_set& set, std::string& error);

// Reads the reports (read_runner_report) and adds each in turn; false
// with the first `error`.
bool read_report_set(const std::vector<std::string>& paths, report_set& set, std::string& error);
