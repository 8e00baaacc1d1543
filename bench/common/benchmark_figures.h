// Figures as every benchmark reports them: the median of the runs with the
// minimum and maximum as the spread, in one table for people and one JSON
// document for tools.
#pragma once

#include <nlohmann/json.hpp>

#include "core_cycles.h"
#include <string>
#include <vector>

struct summary {
  double median = 0, min = 0, max = 0;
};

// The median is the middle value, or the mean of the two middle values for
// an even count. `values` must not be empty.
summary summarise(std::vector<double> values);

struct report_row {
  std::string name, unit;
  summary figures;
  std::string baseline;  // the row this one is compared with, or empty
  double ratio = 0;      // baseline median / this median; above 1 is faster
  bool has_cycles = false;
  summary cycles;  // core cycles per unit of work, where counted
};

struct bench_report {
  std::string benchmark;
  int runs = 0;
  long cores = 0;
  std::vector<std::string> notes;                                   // lines printed above the table
  nlohmann::ordered_json extra = nlohmann::ordered_json::object();  // more members for the JSON
  std::vector<report_row> rows;
  // Whether the rows that measure time carry core cycles; when not, the
  // table says "n/a" there and `cycles_note` says why.
  bool cycles_counted = false;
  std::string cycles_note;

  // Takes whether `counter` counts; `what` says what its figures are.
  void describe_cycles(const core_cycle_counter& counter, const std::string& what);
  // Adds a row; with a baseline, the ratio against that earlier row.
  void add(const std::string& name, const std::string& unit, const std::vector<double>& values,
           const std::string& baseline = "");
  // Adds a row that measures time, with core cycles for each value (used
  // only when cycles_counted).
  void add_timed(const std::string& name, const std::string& unit,
                 const std::vector<double>& values, const std::vector<double>& cycles,
                 const std::string& baseline = "");
  void print_table() const;
  // False when the file cannot be written.
  bool write_json(const std::string& path) const;
  // The end of every run: writes the JSON report when `json_path` is not
  // empty, and flushes the table and whatever else went to standard output.
  // False, each failure named on standard error, when either did not reach
  // its file: a benchmark whose table was lost has not reported.
  bool finish(const char* program, const std::string& json_path) const;
};
