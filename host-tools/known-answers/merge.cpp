/*
 * Joins the JSON reports of a table's shards into one report, and on request a JUnit file, then
 * returns an exit status for the whole run. merge_command works in a fixed order: options, output
 * paths, reading, shard checks, row order, totals, writing. The reports stay in memory to the end,
 * since the ordered rows are pointers into them. The first report on the command line supplies the
 * run's details, such as its date, host and wrapper. Refusals come before the first write, save
 * those for a failed write.
 */
#include "merge.h"

#include <algorithm>
#include <climits>
#include <cstdio>
#include <map>
#include <set>
#include <string>
#include <vector>

#include "json_report.h"
#include "junit.h"
#include "options.h"
#include "output_file.h"
#include "printed_table.h"
#include "refusal.h"
#include "report_reader.h"
#include "verdict.h"

namespace {

const refusal refuse{"known-answers merge"};

struct merge_request {
  std::vector<std::string> reports;
  std::string json_path, junit_path;
};

bool parse_merge(int count, char** args, merge_request& m, std::string& error) {
  for (int i = 0; i < count; ++i) {
    // The assignment below takes the following argument as the file and moves i past it, so that
    // argument is not read as a report. An option given twice keeps its last file.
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
  // An empty path counts as not given, so --json "" is refused here, while an empty --junit just
  // means no JUnit file.
  if (m.reports.empty() || m.json_path.empty()) {
    error = "merge takes the shards' reports and --json ALL.json";
    return false;
  }
  return true;
}

// The merged report and its JUnit go over no shard's report, not to one
// file twice, and can be written.
bool outputs_usable(const merge_request& m, std::string& error) {
  std::vector<named_input> inputs;
  for (const auto& report : m.reports)
    inputs.push_back({report, "the report"});
  // This calls the three-argument check of output_file.h, not this function again. The local name
  // hides that one from ordinary lookup; it is found through the type of inputs, whose element
  // named_input is global.
  return outputs_usable({{m.json_path, "--json"}, {m.junit_path, "--junit"}}, inputs, error);
}

// Every shard 1 to N exactly once, of one table.
bool check_shards(const std::vector<runner_report>& reports, std::string& error) {
  // parse_merge refuses an empty list, so there is a first report to hold the others against.
  const report_meta& first = reports[0].meta;
  std::map<int, std::string> seen;
  for (const auto& r : reports) {
    const report_meta& meta = r.meta;
    if (meta.shard_count != first.shard_count) {
      error = r.path + " is shard " + std::to_string(meta.shard_index) + " of " +
              std::to_string(meta.shard_count) + ", " + reports[0].path + " one of " +
              std::to_string(first.shard_count);
      return false;
    }
    if (meta.table_digest != first.table_digest) {
      error = r.path + " ran another table than " + reports[0].path + " (table_digest differs)";
      return false;
    }
    // emplace leaves the earlier entry in place when the index is already known, so seen still
    // gives the first report's path for the message.
    if (!seen.emplace(meta.shard_index, r.path).second) {
      error = "shard " + std::to_string(meta.shard_index) +
              " is given twice: " + seen[meta.shard_index] + " and " + r.path;
      return false;
    }
  }
  // Duplicates are gone by now, so a gap is all that is left to find: with 1 of 3 and 3 of 3
  // given, k = 2 is the one reported.
  for (int k = 1; k <= first.shard_count; ++k)
    if (!seen.contains(k)) {
      error =
          "shard " + std::to_string(k) + " of " + std::to_string(first.shard_count) + " is missing";
      return false;
    }
  return true;
}

// A word that is not in outcome_table becomes unresolved rather than an error.
outcome outcome_named(const std::string& word) {
  for (const auto& t : outcome_table)
    if (word == t.word) return t.result;
  return outcome::unresolved;
}

// A report's case as the writers take it.
case_outcome outcome_of(const report_case& c) {
  case_outcome o;
  o.row.name = c.name;
  o.row.argv = {c.program};
  o.v = {outcome_named(c.result), c.detail, c.cause};
  for (const auto& a : c.failed_attempts)
    o.failed_attempts.push_back({outcome_named(a.result), a.detail, ""});
  o.finished = true;
  o.selected = c.selected;
  o.ran = c.ran;
  o.stdout_head = c.stdout_head;
  o.stderr_head = c.stderr_head;
  // A negative time is written as 0.
  o.wall_seconds = std::max(0.0, c.wall_seconds);
  if (c.expected) {
    expectation x;
    x.result = outcome_named(c.expected->result);
    x.reason = c.expected->reason;
    x.file = c.expected->file;
    x.line = c.expected->line;
    o.expected = x;
  }
  return o;
}

// The status of the whole run from its rows, as the runner gives it.
int status_of(const report_meta& meta, const std::vector<case_outcome>& rows) {
  if (!meta.stopped_by.empty()) return 1;
  bool failed = meta.stale_expectations > 0;
  bool ran = false;
  for (const auto& oc : rows) {
    const outcome_traits& t = traits_of(oc.v.result);
    // A failure word counts for any row, but --strict and --require-all only turn a row into a
    // failure when it was selected.
    failed = failed || t.is_failure || (oc.selected && meta.strict && t.fails_strict) ||
             (oc.selected && meta.require_all && t.fails_require_all);
    ran = ran || traits_of(ran_as(oc)).counts_as_ran;
  }
  // A run in which no row counts as run gives 1 as well, so an empty selection does not look like
  // a pass.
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
  // Checked before the reports are read, so that a bad output path is refused before any work.
  if (!outputs_usable(m, error)) return refuse(error);
  std::vector<runner_report> reports(m.reports.size());
  for (size_t i = 0; i < m.reports.size(); ++i)
    if (!read_runner_report(m.reports[i], reports[i], error)) return refuse(error);
  if (!check_shards(reports, error)) return refuse(error);

  // Rows in table order; each in one shard only. A row without its place
  // in the table (an older report) goes after those with one.
  std::map<std::pair<long long, size_t>, const report_case*> by_row;
  std::map<std::string, std::string> shard_of;
  std::string stopped;
  for (const auto& r : reports) {
    // The first report with a reason for stopping gives the merged one.
    if (stopped.empty()) stopped = r.meta.stopped_by;
    for (const auto& c : r.cases) {
      // Names are the identity of a row across shards; a failed emplace keeps the earlier path for
      // the message.
      if (!shard_of.emplace(c.name, r.path).second)
        return refuse("row " + c.name + " is in two shards: " + shard_of[c.name] + " and " +
                      r.path);
      const long long place = c.table_row >= 0 ? c.table_row : LLONG_MAX;
      // The size before the insertion makes each key unique and keeps reading order among equal
      // places. Rows read with places 5, none, 2 get the keys {5,0}, {LLONG_MAX,1}, {2,2} and come
      // out as 2, 5, none.
      by_row[{place, by_row.size()}] = &c;
    }
  }
  const long long table_rows = reports[0].meta.table_rows;
  // The count is compared only when the report gives the table's size and no shard was stopped,
  // since a stopped shard may lack rows.
  if (table_rows >= 0 && stopped.empty() && static_cast<long long>(by_row.size()) != table_rows)
    return refuse("the shards hold " + std::to_string(by_row.size()) + " rows of a table of " +
                  std::to_string(table_rows));

  json cases = json::array();
  std::vector<case_outcome> rows;
  for (const auto& [place, c] : by_row) {
    // The JSON case is passed on as it was read; the converted row serves the totals, the JUnit
    // file and the status.
    cases.push_back(c->written);
    rows.push_back(outcome_of(*c));
  }
  run_totals totals = count_results(rows);
  json counts = json::object();
  for (size_t i = 0; i < outcome_table.size(); ++i)
    counts[outcome_table[i].total_name] = totals.count[i];
  json meta = reports[0].meta.written;
  meta["totals"] = counts;
  meta["shard"] = nullptr;
  meta["stopped_by"] = stopped.empty() ? json(nullptr) : json(stopped);
  meta["merged_from"] = m.reports;
  // Figures are each shard's own; the whole run's are not recomputed here.
  meta.erase("figures");
  meta.erase("slowdown_geometric_mean");

  const json merged = {{"meta", meta}, {"cases", cases}};
  std::string wrapper;
  for (const auto& w : reports[0].meta.wrapper)
    wrapper += (wrapper.empty() ? "" : " ") + w;
  const junit_suite suite{wrapper, reports[0].meta.date, reports[0].meta.host};
  // Bytes that are not valid UTF-8 are replaced, where the default handler would throw. The JSON
  // goes first, so it stays in place when the JUnit file then fails.
  if (!write_output(m.json_path, merged.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                    error) ||
      (!m.junit_path.empty() && !write_junit(m.junit_path, suite, rows, error)))
    return refuse(error);
  std::printf("merged %zu shards, %zu rows\n", reports.size(), rows.size());
  print_closing_line(stdout, totals);
  return status_of(reports[0].meta, rows);
}
