#include "merge.h"

#include <algorithm>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_report.h"
#include "junit.h"
#include "options.h"
#include "printed_table.h"
#include "refusal.h"
#include "verdict.h"

namespace {

const refusal refuse{"known-answers merge"};

struct merge_request {
  std::vector<std::string> reports;
  std::string json_path, junit_path;
};

bool parse_merge(int count, char** args, merge_request& m, std::string& error) {
  for (int i = 0; i < count; ++i) {
    const std::string a = args[i];
    if (a == "--json" || a == "--junit") {
      if (i + 1 >= count) {
        error = a + " needs a file";
        return false;
      }
      (a == "--json" ? m.json_path : m.junit_path) = args[++i];
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown merge option " + a;
      return false;
    } else {
      m.reports.push_back(a);
    }
  }
  if (m.reports.empty() || m.json_path.empty()) {
    error = "merge takes the shards' reports and --json ALL.json";
    return false;
  }
  return true;
}

const json& meta_of(const json& report) {
  static const json none = json::object();
  return report.contains("meta") ? report["meta"] : none;
}

int number_in(const json& object, const char* key, int otherwise) {
  return object.is_object() && object.contains(key) && object[key].is_number_integer()
             ? object[key].get<int>()
             : otherwise;
}

std::string text_in(const json& object, const char* key) {
  return object.is_object() && object.contains(key) && object[key].is_string()
             ? object[key].get<std::string>()
             : "";
}

// Every shard 1 to N exactly once, of one table.
bool check_shards(const merge_request& m, const std::vector<json>& reports, std::string& error) {
  const int count = number_in(meta_of(reports[0])["shard"], "count", 1);
  const std::string digest = text_in(meta_of(reports[0]), "table_digest");
  std::map<int, std::string> seen;
  for (size_t i = 0; i < reports.size(); ++i) {
    const json& meta = meta_of(reports[i]);
    const json& shard = meta.contains("shard") ? meta["shard"] : json(nullptr);
    const int index = number_in(shard, "index", 1), n = number_in(shard, "count", 1);
    if (n != count) {
      error = m.reports[i] + " is shard " + std::to_string(index) + " of " + std::to_string(n) +
              ", " + m.reports[0] + " one of " + std::to_string(count);
      return false;
    }
    if (text_in(meta, "table_digest") != digest) {
      error = m.reports[i] + " ran another table than " + m.reports[0] + " (table_digest differs)";
      return false;
    }
    if (!seen.emplace(index, m.reports[i]).second) {
      error = "shard " + std::to_string(index) + " is given twice: " + seen[index] + " and " +
              m.reports[i];
      return false;
    }
  }
  for (int k = 1; k <= count; ++k)
    if (!seen.contains(k)) {
      error = "shard " + std::to_string(k) + " of " + std::to_string(count) + " is missing";
      return false;
    }
  return true;
}

outcome outcome_named(const std::string& word) {
  for (const auto& t : outcome_table)
    if (word == t.word) return t.result;
  return outcome::unresolved;
}

// A report's case as the writers take it.
case_outcome outcome_of(const json& c) {
  case_outcome o;
  o.row.name = c["name"];
  o.row.argv = {text_in(c, "program")};
  o.v = {outcome_named(c["result"]), text_in(c, "detail"), text_in(c, "cause")};
  if (c.contains("failed_attempts") && c["failed_attempts"].is_array())
    for (const auto& a : c["failed_attempts"])
      if (a.is_object())
        o.failed_attempts.push_back(
            {outcome_named(text_in(a, "result")), text_in(a, "detail"), ""});
  o.finished = true;
  o.selected = !c.contains("selected") || !c["selected"].is_boolean() || c["selected"].get<bool>();
  o.ran = c.contains("stdout") && c["stdout"].is_string();
  o.stdout_head = text_in(c, "stdout");
  o.stderr_head = text_in(c, "stderr");
  if (c.contains("wall_seconds") && c["wall_seconds"].is_number()) o.wall_seconds = c["wall_seconds"];
  const json& e = c.contains("expected") ? c["expected"] : json(nullptr);
  if (e.is_object()) {
    expectation x;
    x.result = outcome_named(text_in(e, "result"));
    x.reason = text_in(e, "reason");
    x.file = text_in(e, "file");
    x.line = number_in(e, "line", 0);
    o.expected = x;
  }
  return o;
}

// The status of the whole run from its rows, as the runner gives it.
int status_of(const json& meta, const std::vector<case_outcome>& rows) {
  if (!text_in(meta, "stopped_by").empty()) return 1;
  const bool strict = meta.value("strict", false), require_all = meta.value("require_all", false);
  bool failed = meta.contains("stale_expectations") && meta["stale_expectations"].is_array() &&
                !meta["stale_expectations"].empty();
  bool ran = false;
  for (const auto& oc : rows) {
    const outcome_traits& t = traits_of(oc.v.result);
    failed = failed || t.is_failure || (oc.selected && strict && t.fails_strict) ||
             (oc.selected && require_all && t.fails_require_all);
    ran = ran || traits_of(ran_as(oc)).counts_as_ran;
  }
  return failed || !ran ? 1 : 0;
}

}  // namespace

int merge_command(int count, char** args) {
  merge_request m;
  std::string error;
  if (!parse_merge(count, args, m, error)) {
    std::fprintf(stderr, "known-answers: %s\n%s", error.c_str(), usage_text);
    return 2;
  }
  std::vector<json> reports;
  for (const auto& path : m.reports) {
    reports.push_back(read_report(path));
    if (reports.back().is_discarded()) return refuse(path + " is not a known-answers JSON report");
  }
  if (!check_shards(m, reports, error)) return refuse(error);

  // Rows in table order; each in one shard only.
  std::map<int, json> by_row;
  std::map<std::string, std::string> shard_of;
  json stopped = nullptr;
  for (size_t i = 0; i < reports.size(); ++i) {
    if (!text_in(meta_of(reports[i]), "stopped_by").empty() && stopped.is_null())
      stopped = meta_of(reports[i])["stopped_by"];
    for (const auto& c : reports[i]["cases"]) {
      const std::string name = c["name"];
      if (!shard_of.emplace(name, m.reports[i]).second)
        return refuse("row " + name + " is in two shards: " + shard_of[name] + " and " +
                      m.reports[i]);
      by_row[number_in(c, "row", static_cast<int>(by_row.size()) + 1000000)] = c;
    }
  }
  json meta = meta_of(reports[0]);
  const int table_rows = number_in(meta, "table_rows", -1);
  if (table_rows >= 0 && stopped.is_null() && static_cast<int>(by_row.size()) != table_rows)
    return refuse("the shards hold " + std::to_string(by_row.size()) + " rows of a table of " +
                  std::to_string(table_rows));

  json cases = json::array();
  std::vector<case_outcome> rows;
  for (const auto& [index, c] : by_row) {
    cases.push_back(c);
    rows.push_back(outcome_of(c));
  }
  run_totals totals = count_results(rows);
  json counts = json::object();
  for (size_t i = 0; i < outcome_table.size(); ++i)
    counts[outcome_table[i].total_name] = totals.count[i];
  meta["totals"] = counts;
  meta["shard"] = nullptr;
  meta["stopped_by"] = stopped;
  meta["merged_from"] = m.reports;
  // Figures are each shard's own; the whole run's are not recomputed here.
  meta.erase("figures");
  meta.erase("slowdown_geometric_mean");

  json merged = {{"meta", meta}, {"cases", cases}};
  std::FILE* out = std::fopen(m.json_path.c_str(), "w");
  if (!out) return refuse("cannot write " + m.json_path);
  const std::string text = merged.dump(2, ' ', false, json::error_handler_t::replace) + "\n";
  const bool written = std::fwrite(text.data(), 1, text.size(), out) == text.size();
  if (std::fclose(out) != 0 || !written) return refuse("cannot write " + m.json_path);
  if (!m.junit_path.empty() && !write_junit(m.junit_path, meta, rows))
    return refuse("cannot write " + m.junit_path);
  std::printf("merged %zu shards, %zu rows\n", reports.size(), rows.size());
  print_closing_line(stdout, totals);
  return status_of(meta, rows);
}
