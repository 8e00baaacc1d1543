// bench-report: merges the benchmark programs' JSON reports into one table
// for people and one JSON document for tools.
//
//   bench-report --json OUT REPORT.json...
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "file_text.h"

namespace {

struct table_row {
  std::string benchmark, figure, median, spread, ratio;
};

// Picks the precision by magnitude, so the table stays narrow yet small values keep their digits:
// 1234.6 gives 1235, 123.46 gives 123.5, 1.234 gives 1.23 and 0.01234 gives 0.0123. The sign plays
// no part in the choice.
std::string format_number(double v) {
  char text[32];
  double a = v < 0 ? -v : v;
  std::snprintf(text, sizeof text,
                a >= 1000  ? "%.0f"
                : a >= 100 ? "%.1f"
                : a >= 1   ? "%.2f"
                           : "%.3g",
                v);
  return text;
}

// The command line: the merged report's path and the reports to merge.
struct arguments {
  std::string json_out;
  std::vector<std::string> inputs;
};

bool parse_arguments(int argc, char** argv, arguments& a) {
  for (int i = 1; i < argc; ++i) {
    std::string word = argv[i];
    // A --json that ends the command line has no value and is taken as a report's path. Given
    // twice, the last one wins.
    if (word == "--json" && i + 1 < argc)
      a.json_out = argv[++i];
    else
      a.inputs.push_back(word);
  }
  return !a.json_out.empty() && !a.inputs.empty();
}

// The table rows of one benchmark's report.
void add_rows(const nlohmann::ordered_json& report, const std::string& path,
              std::vector<table_row>& rows) {
  // A report that does not name its benchmark is shown under its path; a run count of 0 leaves the
  // suffix out of the name.
  const std::string name = report.value("benchmark", path);
  const int runs = report.value("runs", 0);
  const auto list = report.find("rows");
  // Such a report adds nothing to the table, but read_reports has already put it into the merged
  // document.
  if (list == report.end() || !list->is_array()) return;
  for (const auto& r : *list) {
    if (!r.is_object()) continue;
    table_row row;
    row.benchmark = name + (runs ? " (" + std::to_string(runs) + " runs)" : "");
    row.figure = r.value("name", "?");
    const std::string unit = r.value("unit", "");
    row.median = format_number(r.value("median", 0.0)) + " " + unit;
    row.spread = format_number(r.value("min", 0.0)) + " .. " + format_number(r.value("max", 0.0));
    // The ratio is optional: without it the last column stays empty, while 1.5 against a baseline
    // named old reads "1.50x vs old".
    if (r.contains("ratio")) {
      char ratio[32];
      std::snprintf(ratio, sizeof ratio, "%.2fx", r.value("ratio", 0.0));
      row.ratio = std::string(ratio) + " vs " + r.value("baseline", "?");
    }
    rows.push_back(row);
  }
}

// Reads every report into `reports` and its rows into `rows`; false if one
// could not be read.
bool read_reports(const std::vector<std::string>& inputs, nlohmann::ordered_json& reports,
                  std::vector<table_row>& rows) {
  bool all_read = true;
  for (const auto& path : inputs) {
    const std::string text = read_file(path);
    // With exceptions turned off, malformed text yields a discarded value, which is no object, so
    // it takes the same branch as a valid document of another type.
    const auto report = nlohmann::ordered_json::parse(text, nullptr, false);
    if (!report.is_object()) {
      std::fprintf(stderr, "bench-report: %s: %s\n", path.c_str(),
                   text.empty() ? "cannot read" : "not a JSON report");
      // The remaining reports are still merged; the failure only shows in the result.
      all_read = false;
      continue;
    }
    reports.push_back(report);
    add_rows(report, path, rows);
  }
  return all_read;
}

// The table, each benchmark's name on its first row only.
void print_table(const std::vector<table_row>& rows, long cores) {
  std::printf(
      "benchmarks on %ld online cores; median of the runs, spread = min .. max;\n"
      "ratio = baseline median / median, above 1 is faster than the baseline\n\n",
      cores);
  // The widths start at the lengths of the headings, so a column is never narrower than its title.
  // The ratio comes last and needs no width.
  size_t w[4] = {9, 6, 6, 6};
  for (const auto& r : rows) {
    w[0] = std::max(w[0], r.benchmark.size());
    w[1] = std::max(w[1], r.figure.size());
    w[2] = std::max(w[2], r.median.size());
    w[3] = std::max(w[3], r.spread.size());
  }
  auto print = [&](const table_row& r) {
    // Names are aligned left, figures right. Both size() and printf's padding count bytes.
    std::printf("%-*s  %-*s  %*s  %*s  %s\n", static_cast<int>(w[0]), r.benchmark.c_str(),
                static_cast<int>(w[1]), r.figure.c_str(), static_cast<int>(w[2]), r.median.c_str(),
                static_cast<int>(w[3]), r.spread.c_str(), r.ratio.c_str());
  };
  print({"benchmark", "figure", "median", "spread", "ratio"});
  std::string last;
  for (const auto& r : rows) {
    table_row shown = r;
    if (r.benchmark == last) shown.benchmark = "";
    // Taken from r, since the name in shown may be blank: with that, a third row of the same
    // benchmark would print the name again.
    last = r.benchmark;
    print(shown);
  }
}

// The merged JSON document into F, which it closes; false if it could not
// be written whole.
bool write_merged(FILE* f, long cores, const nlohmann::ordered_json& reports) {
  const nlohmann::ordered_json merged = {{"cores", cores}, {"benchmarks", reports}};
  // The replace handler puts a substitute character for invalid UTF-8 in a report's strings, where
  // dump would otherwise throw.
  const std::string text =
      merged.dump(2, ' ', false, nlohmann::ordered_json::error_handler_t::replace) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), f) == text.size();
  // fclose comes first so that it runs even after a short write; it also reports errors that
  // appear only when the buffer is flushed.
  return std::fclose(f) == 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  arguments a;
  if (!parse_arguments(argc, argv, a)) {
    std::fputs("usage: bench-report --json OUT REPORT.json...\n", stderr);
    return 2;
  }
  std::vector<table_row> rows;
  nlohmann::ordered_json reports = nlohmann::ordered_json::array();
  // An unreadable report sets the exit status to 1, but the table and the merged document are
  // still written from the others.
  int status = read_reports(a.inputs, reports, rows) ? 0 : 1;
  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  print_table(rows, cores);
  FILE* f = std::fopen(a.json_out.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "bench-report: cannot write %s\n", a.json_out.c_str());
    return 1;
  }
  if (!write_merged(f, cores, reports)) status = 1;
  // Output to stdout is buffered, so a full disk or closed pipe may show only at this flush.
  if (std::fflush(stdout) != 0 || std::ferror(stdout)) {
    std::fprintf(stderr, "bench-report: cannot write the table to standard output\n");
    status = 1;
  }
  return status;
}
