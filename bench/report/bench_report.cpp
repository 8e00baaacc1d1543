// bench-report: merges the benchmark programs' JSON reports into one table
// for people and one JSON document for tools.
//
//   bench-report --json OUT REPORT.json...
#include <algorithm>
#include <cstdio>
#include <string>
#include <unistd.h>
#include <vector>

#include "json_value.h"

namespace {

// Appends the file to `text` in pieces of up to 4096 bytes. False means the open failed; `error`
// in main is then still empty, which is how the message there tells an unreadable file from a
// malformed one.
bool read_file(const std::string& path, std::string& text) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (!f) return false;
  char buffer[4096];
  size_t n;
  while ((n = std::fread(buffer, 1, sizeof buffer, f)) > 0) text.append(buffer, n);
  std::fclose(f);
  return true;
}

struct table_row {
  std::string benchmark, figure, median, spread, ratio;
};

// Fewer decimals as the magnitude grows: 1234.6 gives "1235", 123.46 "123.5", 1.234 "1.23" and
// 0.01234 "0.0123". The choice goes by the absolute value, so a negative figure keeps the
// precision of its positive twin.
std::string format_number(double v) {
  char text[32];
  double a = v < 0 ? -v : v;
  std::snprintf(text, sizeof text, a >= 1000 ? "%.0f" : a >= 100 ? "%.1f" : a >= 1 ? "%.2f" : "%.3g", v);
  return text;
}

}  // namespace

int main(int argc, char** argv) {
  std::string json_out;
  std::vector<std::string> inputs;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // A trailing --json without a value falls through to the inputs; if no earlier one named an
    // output, the check below ends in the usage message.
    if (a == "--json" && i + 1 < argc) json_out = argv[++i];
    else inputs.push_back(a);
  }
  if (json_out.empty() || inputs.empty()) {
    std::fputs("usage: bench-report --json OUT REPORT.json...\n", stderr);
    return 2;
  }

  std::vector<table_row> rows;
  std::vector<std::string> raw_reports;
  int status = 0;
  // A report that fails to load costs only its own rows: the others are still merged, and the exit
  // status becomes 1.
  for (const auto& path : inputs) {
    std::string text, error;
    json_value report;
    if (!read_file(path, text) || !parse_json(text, report, error)) {
      std::fprintf(stderr, "bench-report: %s: %s\n", path.c_str(),
                   error.empty() ? "cannot read" : error.c_str());
      status = 1;
      continue;
    }
    // The text is kept as read, so the merged document also carries fields that the table ignores.
    // This comes before the look at "rows", so a report without rows is still passed on.
    raw_reports.push_back(text);
    const std::string name = report.string_or("benchmark", path);
    const int runs = static_cast<int>(report.number_or("runs", 0));
    const json_value* list = report.member("rows");
    if (!list) continue;
    for (const auto& r : list->items) {
      table_row row;
      row.benchmark = name + (runs ? " (" + std::to_string(runs) + " runs)" : "");
      row.figure = r.string_or("name", "?");
      const std::string unit = r.string_or("unit", "");
      row.median = format_number(r.number_or("median", 0)) + " " + unit;
      row.spread = format_number(r.number_or("min", 0)) + " .. " +
                   format_number(r.number_or("max", 0));
      if (r.member("ratio")) {
        char ratio[32];
        std::snprintf(ratio, sizeof ratio, "%.2fx", r.number_or("ratio", 0));
        row.ratio = std::string(ratio) + " vs " + r.string_or("baseline", "?");
      }
      rows.push_back(row);
    }
  }

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  std::printf("benchmarks on %ld online cores; median of the runs, spread = min .. max;\n"
              "ratio = baseline median / median, above 1 is faster than the baseline\n\n",
              cores);
  // The starting widths are the lengths of the first four headings; the ratio comes last and needs
  // no padding.
  size_t w[4] = {9, 6, 6, 6};
  for (const auto& r : rows) {
    w[0] = std::max(w[0], r.benchmark.size());
    w[1] = std::max(w[1], r.figure.size());
    w[2] = std::max(w[2], r.median.size());
    w[3] = std::max(w[3], r.spread.size());
  }
  auto print = [&](const table_row& r) {
    std::printf("%-*s  %-*s  %*s  %*s  %s\n", static_cast<int>(w[0]), r.benchmark.c_str(),
                static_cast<int>(w[1]), r.figure.c_str(), static_cast<int>(w[2]), r.median.c_str(),
                static_cast<int>(w[3]), r.spread.c_str(), r.ratio.c_str());
  };
  print({"benchmark", "figure", "median", "spread", "ratio"});
  std::string last;
  for (const auto& r : rows) {
    table_row shown = r;
    // A repeated name is blanked in the copy only, since `last` must hold the real name for the
    // next comparison.
    if (r.benchmark == last) shown.benchmark = "";
    last = r.benchmark;
    print(shown);
  }

  FILE* f = std::fopen(json_out.c_str(), "w");
  if (!f) {
    std::fprintf(stderr, "bench-report: cannot write %s\n", json_out.c_str());
    return 1;
  }
  std::fprintf(f, "{\n\"cores\": %ld,\n\"benchmarks\": [\n", cores);
  for (size_t i = 0; i < raw_reports.size(); ++i) {
    // Trailing newlines and spaces go so that the separating comma directly follows the report's
    // own text.
    std::string t = raw_reports[i];
    while (!t.empty() && (t.back() == '\n' || t.back() == ' ')) t.pop_back();
    std::fprintf(f, "%s%s\n", t.c_str(), i + 1 < raw_reports.size() ? "," : "");
  }
  std::fprintf(f, "]\n}\n");
  // Buffered output may reach the disk only at the close, so a failed write can first show here.
  if (std::fclose(f) != 0) status = 1;
  return status;
}
