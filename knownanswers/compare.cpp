/*
 * Joins two JSON reports by row name and prints one line per row with both results and the time
 * ratio. rows_of turns a report into a map for lookup and a vector that keeps the report's order.
 * compare_reports walks the new report's order first, then the old one's for rows that are gone,
 * and ends with the mean ratio and the totals.
 */
#include "compare.h"

#include <algorithm>
#include <cmath>
#include <map>
#include <vector>

#include "json_report.h"

namespace {

struct row {
  std::string result;
  double seconds = 0;  // CPU time where the report has it, else wall time
};

std::map<std::string, row> rows_of(const json& report, std::vector<std::string>& order) {
  std::map<std::string, row> rows;
  for (const auto& c : report["cases"]) {
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string()) continue;
    row r;
    r.result = c.value("result", "");
    // The CPU time is tried first. The wall time is taken only while seconds is still not
    // positive, so a CPU time of 0 falls back to it.
    for (const char* key : {"cpu_seconds", "wall_seconds"})
      if (r.seconds <= 0 && c.contains(key) && c[key].is_number()) r.seconds = c[key].get<double>();
    const std::string name = c["name"];
    // emplace keeps the first of two rows with the same name, and `order` grows only on insertion,
    // so a duplicate is not printed twice.
    if (rows.emplace(name, r).second) order.push_back(name);
  }
  return rows;
}

bool got_worse(const std::string& before, const std::string& now) {
  return before == "PASS" && (now == "FAIL" || now == "UNRESOLVED");
}

}  // namespace

int compare_reports(const std::string& old_path, const std::string& new_path, FILE* out) {
  json old_report = read_report(old_path), new_report = read_report(new_path);
  for (const auto& [path, report] : {std::pair{old_path, &old_report}, {new_path, &new_report}})
    if (report->is_discarded()) {
      std::fprintf(stderr, "known-answers compare: %s is not a known-answers JSON report\n",
                   path.c_str());
      return 2;
    }
  std::vector<std::string> old_order, new_order;
  auto before = rows_of(old_report, old_order), after = rows_of(new_report, new_order);

  // Starts at the length of the heading "case", so the column fits its title even when the names
  // are shorter.
  size_t width = 4;
  for (const auto& name : new_order)
    width = std::max(width, name.size());
  for (const auto& name : old_order)
    width = std::max(width, name.size());
  const int w = static_cast<int>(width);
  std::fprintf(out, "%-*s  %-11s  %-11s  %7s  %s\n", w, "case", "old", "new", "ratio", "change");
  int worse = 0, changed = 0, ratios = 0;
  double log_sum = 0;
  for (const auto& name : new_order) {
    const row& now = after[name];
    auto was = before.find(name);
    if (was == before.end()) {
      std::fprintf(out, "%-*s  %-11s  %-11s  %7s  %s\n", w, name.c_str(), "-", now.result.c_str(),
                   "", "new row");
      continue;
    }
    char ratio[32] = "";
    // Both times must be positive, for the division and the logarithm. Otherwise the ratio column
    // stays empty and the row is left out of the mean.
    if (was->second.seconds > 0 && now.seconds > 0) {
      double r = now.seconds / was->second.seconds;
      std::snprintf(ratio, sizeof ratio, "%.2f", r);
      // Summed logarithms give the geometric mean: ratios 2.00 and 0.50 cancel to exp(0) = 1.000,
      // where an arithmetic mean would say 1.25.
      log_sum += std::log(r);
      ++ratios;
    }
    std::string change;
    if (was->second.result != now.result) {
      ++changed;
      change = was->second.result + " \u2192 " + now.result;
      if (got_worse(was->second.result, now.result)) {
        ++worse;
        change += " (worse)";
      }
    }
    std::fprintf(out, "%-*s  %-11s  %-11s  %7s  %s\n", w, name.c_str(), was->second.result.c_str(),
                 now.result.c_str(), ratio, change.c_str());
  }
  for (const auto& name : old_order)
    if (!after.contains(name))
      std::fprintf(out, "%-*s  %-11s  %-11s  %7s  %s\n", w, name.c_str(),
                   before[name].result.c_str(), "-", "", "row removed");
  if (ratios)
    std::fprintf(out, "time ratio new / old, geometric mean over %d rows: %.3f\n", ratios,
                 std::exp(log_sum / ratios));
  std::fprintf(out, "%d rows changed result, %d got worse\n", changed, worse);
  return worse > 0 ? 1 : 0;
}
