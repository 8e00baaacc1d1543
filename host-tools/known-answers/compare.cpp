#include "compare.h"

#include <algorithm>
#include <cmath>
#include <cstdlib>
#include <map>
#include <vector>

#include "json_report.h"
#include "row_change.h"

namespace {

struct row {
  std::string result;
  std::string cause;  // how the run ended ("killed by SIGILL"), "" where the report has none
  double seconds = 0;          // CPU time where the report has it, else wall time
  double fastest = 0, slowest = 0;  // over the repeats (the one time when none are stored)
};

double number_or(const json& c, const char* key, double otherwise) {
  return c.contains(key) && c[key].is_number() ? c[key].get<double>() : otherwise;
}

// The repeats' times of the kind `seconds` was taken from.
void spread_of(const json& c, const char* key, row& r) {
  r.fastest = r.slowest = r.seconds;
  if (!c.contains("samples") || !c["samples"].is_object()) return;
  const json& samples = c["samples"];
  if (!samples.contains(key) || !samples[key].is_array()) return;
  bool any = false;
  for (const auto& s : samples[key]) {
    if (!s.is_number()) continue;
    double t = s.get<double>();
    r.fastest = any ? std::min(r.fastest, t) : t;
    r.slowest = any ? std::max(r.slowest, t) : t;
    any = true;
  }
}

std::map<std::string, row> rows_of(const json& report, std::vector<std::string>& order) {
  std::map<std::string, row> rows;
  for (const auto& c : report["cases"]) {
    row r;
    r.result = c["result"].get<std::string>();
    if (c.contains("cause") && c["cause"].is_string()) r.cause = c["cause"].get<std::string>();
    for (const char* key : {"cpu_seconds", "wall_seconds"}) {
      double t = number_or(c, key, 0);
      if (t <= 0) continue;
      r.seconds = t;
      spread_of(c, key, r);
      break;
    }
    const std::string name = c["name"];
    if (rows.emplace(name, r).second) order.push_back(name);
  }
  return rows;
}

// A time that says how fast the tool did the row's work: it passed at the
// first try (an XFAIL row did not do its work; a FLAKYPASS row's time is
// of a retry).
bool timed(const row& r) {
  return r.seconds > 0 && r.result == "PASS";
}

std::string meta_text(const json& report, const char* key) {
  if (!report.contains("meta")) return "";
  const json& meta = report["meta"];
  return meta.contains(key) && meta[key].is_string() ? meta[key].get<std::string>() : "";
}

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
  json old_report = read_report(old_path), new_report = read_report(new_path);
  for (const auto& [path, report] : {std::pair{old_path, &old_report}, {new_path, &new_report}})
    if (report->is_discarded()) {
      std::fprintf(stderr, "known-answers compare: %s is not a known-answers JSON report\n",
                   path.c_str());
      return 2;
    }
  std::vector<std::string> old_order, new_order;
  auto before = rows_of(old_report, old_order), after = rows_of(new_report, new_order);
  tally t;
  const std::string old_digest = meta_text(old_report, "table_digest"),
                    new_digest = meta_text(new_report, "table_digest");
  if (old_digest != new_digest)
    std::fprintf(out, "the table changed (digest %s, now %s): rows are compared by name\n",
                 old_digest.empty() ? "none" : old_digest.substr(0, 12).c_str(),
                 new_digest.empty() ? "none" : new_digest.substr(0, 12).c_str());
  const std::string stopped = meta_text(new_report, "stopped_by");
  if (!stopped.empty()) {
    std::fprintf(out, "%s is from a run stopped by %s: its rows are not all there (worse)\n",
                 new_path.c_str(), stopped.c_str());
    ++t.worse;
  }

  size_t width = 4;
  for (const auto& name : new_order)
    width = std::max(width, name.size());
  for (const auto& name : old_order)
    width = std::max(width, name.size());
  const int w = static_cast<int>(width);
  auto line = [&](const std::string& name, const std::string& was, const std::string& now,
                  const std::string& ratio, const std::string& change) {
    std::fprintf(out, "%-*s  %-11s  %-11s  %7s  %s\n", w, name.c_str(), was.c_str(), now.c_str(),
                 ratio.c_str(), change.c_str());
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
