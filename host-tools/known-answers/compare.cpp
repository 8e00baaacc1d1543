#include "compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "report_reader.h"
#include "row_change.h"
#include "text_columns.h"

namespace {

struct row {
  std::string result;
  std::string cause;   // how the run ended ("killed by SIGILL"), "" where the report has none
  double seconds = 0;  // CPU time where the report has it, else wall time
  double fastest = 0, slowest = 0;  // over the repeats (the one time when none are stored)
};

// CPU time where the report has it, else wall time, with the spread of
// the repeats' times of that kind.
row row_of(const report_case& c) {
  row r;
  r.result = c.result;
  r.cause = c.cause;
  for (const auto& [seconds, samples] :
       {std::pair{c.cpu_seconds, &c.cpu_samples}, {c.wall_seconds, &c.wall_samples}}) {
    if (seconds <= 0) continue;
    r.seconds = r.fastest = r.slowest = seconds;
    if (!samples->empty()) {
      r.fastest = *std::min_element(samples->begin(), samples->end());
      r.slowest = *std::max_element(samples->begin(), samples->end());
    }
    break;
  }
  return r;
}

std::map<std::string, row> rows_of(const runner_report& report, std::vector<std::string>& order) {
  std::map<std::string, row> rows;
  for (const auto& c : report.cases) {
    rows.emplace(c.name, row_of(c));
    order.push_back(c.name);
  }
  return rows;
}

// A time that says how fast the tool did the row's work: it passed at the
// first try (an XFAIL row did not do its work; a FLAKYPASS row's time is
// of a retry).
bool timed(const row& r) {
  return r.seconds > 0 && r.result == "PASS";
}

// `log_sum` adds the logarithms of `ratios` time ratios, so that exp(log_sum / ratios) is their
// geometric mean: ratios of 0.5 and 2 give 1.
struct tally {
  int worse = 0, better = 0, changed = 0, ratios = 0;
  double log_sum = 0;
};

// The change column of a row in both reports; counts it in `t`.
std::string change_of(const row& was, const row& now, const compare_options& c, tally& t,
                      std::string& ratio) {
  std::string change;
  if (timed(was) && timed(now)) {
    double r = now.seconds / was.seconds;
    char text[32];
    std::snprintf(text, sizeof text, "%.2f", r);
    ratio = text;
    t.log_sum += std::log(r);
    ++t.ratios;
  }
  // The same word for another reason: a known crash that became a wrong
  // answer is news, though no worse by its word.
  if (was.result == now.result && was.result != "PASS" && !was.cause.empty() &&
      !now.cause.empty() && was.cause != now.cause) {
    ++t.changed;
    change = "cause changed: " + was.cause + " \u2192 " + now.cause;
  }
  if (was.result != now.result) {
    ++t.changed;
    change = was.result + " \u2192 " + now.result;
    if (row_got_worse(was.result, now.result)) {
      ++t.worse;
      change += " (worse)";
    } else if (row_got_better(was.result, now.result)) {
      ++t.better;
      change += " (better)";
    }
  }
  // Slower only when even the fastest new repeat is slower than the
  // slowest old one by more than the threshold.
  if (c.slower_than > 1 && timed(was) && timed(now) && was.slowest > 0 &&
      now.fastest / was.slowest > c.slower_than) {
    ++t.worse;
    char text[96];
    std::snprintf(text, sizeof text, "slower: %.2fx beyond the spread (worse)",
                  now.fastest / was.slowest);
    change += (change.empty() ? "" : "; ") + std::string(text);
  }
  return change;
}

}  // namespace

bool parse_compare_options(int count, char** args, std::string& old_path, std::string& new_path,
                           compare_options& c, std::string& error) {
  std::vector<std::string> reports;
  for (int i = 0; i < count; ++i) {
    const std::string a = args[i];
    if (a == "--fail-on-change") {
      c.fail_on_change = true;
    } else if (a == "--slower-than") {
      char* end = nullptr;
      c.slower_than = i + 1 < count ? std::strtod(args[++i], &end) : 0;
      // At or below 1 every row would be "slower", identical reports too.
      if (!end || *end != '\0' || !std::isfinite(c.slower_than) || c.slower_than <= 1) {
        error = "--slower-than takes a ratio above 1";
        return false;
      }
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown compare option " + a;
      return false;
    } else {
      reports.push_back(a);
    }
  }
  if (reports.size() != 2) {
    error = "compare takes two reports: OLD.json NEW.json";
    return false;
  }
  old_path = reports[0];
  new_path = reports[1];
  return true;
}

int compare_reports(const std::string& old_path, const std::string& new_path,
                    const compare_options& c, FILE* out) {
  runner_report old_report, new_report;
  std::string error;
  if (!read_runner_report(old_path, old_report, error) ||
      !read_runner_report(new_path, new_report, error)) {
    std::fprintf(stderr, "known-answers compare: %s\n", error.c_str());
    return 2;
  }
  std::vector<std::string> old_order, new_order;
  auto before = rows_of(old_report, old_order), after = rows_of(new_report, new_order);
  tally t;
  const std::string& old_digest = old_report.meta.table_digest;
  const std::string& new_digest = new_report.meta.table_digest;
  if (old_digest != new_digest)
    std::fprintf(out, "the table changed (digest %s, now %s): rows are compared by name\n",
                 old_digest.empty() ? "none" : old_digest.substr(0, 12).c_str(),
                 new_digest.empty() ? "none" : new_digest.substr(0, 12).c_str());
  const std::string& stopped = new_report.meta.stopped_by;
  if (!stopped.empty()) {
    std::fprintf(out, "%s is from a run stopped by %s: its rows are not all there (worse)\n",
                 new_path.c_str(), stopped.c_str());
    ++t.worse;
  }

  size_t width = 4;
  for (const auto& name : new_order)
    width = std::max(width, code_points(name));
  for (const auto& name : old_order)
    width = std::max(width, code_points(name));
  auto line = [&](const std::string& name, const std::string& was, const std::string& now,
                  const std::string& ratio, const std::string& change) {
    std::fprintf(out, "%s  %-11s  %-11s  %7s  %s\n", padded(name, width).c_str(), was.c_str(),
                 now.c_str(), ratio.c_str(), change.c_str());
  };
  line("case", "old", "new", "ratio", "change");
  for (const auto& name : new_order) {
    const row& now = after[name];
    auto was = before.find(name);
    if (was == before.end()) {
      line(name, "-", now.result, "", "new row");
      continue;
    }
    std::string ratio;
    std::string change = change_of(was->second, now, c, t, ratio);
    line(name, was->second.result, now.result, ratio, change);
  }
  for (const auto& name : old_order)
    if (!after.contains(name)) {
      ++t.worse;
      line(name, before[name].result, "-", "", "row removed (worse)");
    }
  if (t.ratios)
    std::fprintf(out,
                 "time ratio new / old, geometric mean over the %d %s that passed in both: %.3f\n",
                 t.ratios, t.ratios == 1 ? "row" : "rows", std::exp(t.log_sum / t.ratios));
  std::fprintf(out, "%d rows changed result or cause, %d got worse, %d got better\n", t.changed,
               t.worse, t.better);
  return t.worse > 0 || (c.fail_on_change && t.changed > 0) ? 1 : 0;
}
