/*
 * Collects benchmark samples as rows, each reduced to median, minimum and maximum when it is
 * added, and renders them as a text table and as JSON. add() builds a row and add_timed() extends
 * it with cycle figures; print_table() and write_json() only read the rows. Two orders matter: a
 * baseline row goes in before the rows compared with it, and describe_cycles() runs before
 * add_timed(), which keeps cycle figures only if cycles_counted is already set. finish() comes
 * last, since it checks that the printed output got out.
 */
#include "benchmark_figures.h"

#include <algorithm>
#include <cstdio>
#include <fstream>

// Takes its own copy, so sorting leaves the caller's samples in run order. For 4, 1, 3, 2 the
// sorted middle pair is 2 and 3 and the median 2.5; for seven samples it is the one at index 3.
summary summarise(std::vector<double> values) {
  std::sort(values.begin(), values.end());
  const size_t n = values.size();
  const double median = n % 2 ? values[n / 2] : (values[n / 2 - 1] + values[n / 2]) / 2;
  return {median, values.front(), values.back()};
}

void bench_report::add(const std::string& name, const std::string& unit,
                       const std::vector<double>& values, const std::string& baseline) {
  report_row row;
  row.name = name;
  row.unit = unit;
  row.figures = summarise(values);
  row.baseline = baseline;
  // The search runs before the row is pushed, so a row never matches itself. If several rows share
  // the name, the last one wins; if none does, the ratio stays 0. A baseline median of 10 against
  // 5 here gives 2.
  if (!baseline.empty()) {
    for (const report_row& b : rows)
      if (b.name == baseline) row.ratio = b.figures.median / row.figures.median;
  }
  rows.push_back(row);
}

void bench_report::describe_cycles(const core_cycle_counter& counter, const std::string& what) {
  cycles_counted = counter.available();
  cycles_note = cycles_counted ? "core cycles: " + what
                               : "core cycles: not available (" + counter.reason() + ")";
}

void bench_report::add_timed(const std::string& name, const std::string& unit,
                             const std::vector<double>& values, const std::vector<double>& cycles,
                             const std::string& baseline) {
  add(name, unit, values, baseline);
  // This reference is good only until the next push into rows.
  report_row& row = rows.back();
  row.has_cycles = true;
  if (cycles_counted) row.cycles = summarise(cycles);
}

void bench_report::print_table() const {
  std::printf(
      "%s: %d runs, %ld online cores; median, spread = min .. max;\n"
      "ratio = baseline median / median, above 1 is faster than the baseline\n",
      benchmark.c_str(), runs, cores);
  for (const std::string& line : notes)
    std::printf("%s\n", line.c_str());
  if (!cycles_note.empty()) std::printf("%s\n", cycles_note.c_str());
  std::printf("\n");
  // The starting widths are the lengths of the headings "figure" and "unit", so short names still
  // line up under them.
  size_t name_width = 6, unit_width = 4;
  for (const report_row& r : rows) {
    name_width = std::max(name_width, r.name.size());
    unit_width = std::max(unit_width, r.unit.size());
  }
  const int nw = static_cast<int>(name_width), uw = static_cast<int>(unit_width);
  std::printf("%-*s  %10s  %-*s  %21s  %11s  %s\n", nw, "figure", "median", uw, "unit", "spread",
              "core cycles", "ratio");
  for (const report_row& r : rows) {
    char spread[64], ratio[32] = "", cycles[32] = "";
    std::snprintf(spread, sizeof spread, "%.2f .. %.2f", r.figures.min, r.figures.max);
    // Ends in "vs " because the baseline's name is printed straight after it; without a baseline
    // both are empty.
    if (!r.baseline.empty()) std::snprintf(ratio, sizeof ratio, "%.2fx vs ", r.ratio);
    if (r.has_cycles && cycles_counted)
      std::snprintf(cycles, sizeof cycles, "%.1f", r.cycles.median);
    if (r.has_cycles && !cycles_counted) std::snprintf(cycles, sizeof cycles, "n/a");
    std::printf("%-*s  %10.2f  %-*s  %21s  %11s  %s%s\n", nw, r.name.c_str(), r.figures.median, uw,
                r.unit.c_str(), spread, cycles, ratio, r.baseline.c_str());
  }
}

bool bench_report::write_json(const std::string& path) const {
  nlohmann::ordered_json document = {{"benchmark", benchmark}, {"cores", cores}, {"runs", runs}};
  if (!cycles_note.empty()) document["core_cycles"] = cycles_note;
  // Extra members replace earlier ones with the same key, while "rows" is set after them and so
  // cannot be displaced.
  for (const auto& [key, value] : extra.items())
    document[key] = value;
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  for (const report_row& r : rows) {
    nlohmann::ordered_json row = {{"name", r.name},
                                  {"unit", r.unit},
                                  {"median", r.figures.median},
                                  {"min", r.figures.min},
                                  {"max", r.figures.max}};
    if (!r.baseline.empty()) {
      row["baseline"] = r.baseline;
      row["ratio"] = r.ratio;
    }
    if (r.has_cycles && cycles_counted)
      row["core_cycles"] = {
          {"median", r.cycles.median}, {"min", r.cycles.min}, {"max", r.cycles.max}};
    list.push_back(row);
  }
  document["rows"] = list;
  std::ofstream out(path);
  // With the replace handler, a string that is not valid UTF-8 gets replacement characters instead
  // of making dump() throw.
  out << document.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) << '\n';
  // Closing flushes the buffer, so a late write error is in the stream state before it is
  // returned; a failed open shows there too.
  out.close();
  return static_cast<bool>(out);
}

bool bench_report::finish(const char* program, const std::string& json_path) const {
  // A failed JSON report does not end the function, so both outputs are checked and each failure
  // is named.
  bool written = true;
  if (!json_path.empty() && !write_json(json_path)) {
    std::fprintf(stderr, "%s: cannot write %s\n", program, json_path.c_str());
    written = false;
  }
  // A full device or a closed descriptor shows only when the buffer is
  // flushed.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "%s: cannot write the table to standard output\n", program);
    written = false;
  }
  return written;
}
