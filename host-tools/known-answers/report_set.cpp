/*
 * Lays runner reports side by side as a grid: a column per report, a row per case name and a cell
 * where they meet. read_report_set reads the paths in order and hands each report to add_report,
 * which widens the grid, matches cases to rows by name and then fills in the column's facts and
 * figures. rows and cells run in step by index, and each row of cells is kept as long as columns.
 * Rows stay in the order in which their names first appeared.
 */
#include "report_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <map>
#include <tuple>

const std::array<const char*, 9> report_result_words = {"PASS",        "FLAKYPASS", "FAIL",
                                                        "XFAIL",       "XPASS",     "TIMEOUT",
                                                        "UNSUPPORTED", "SKIPPED",   "UNRESOLVED"};

namespace {

// Where a slowdown means something: the row did what was expected of it.
bool passed(const std::string& word) {
  // FLAKYPASS and XPASS do not count, so cell_of drops their slowdowns and the mean worked out in
  // take_figures leaves them out.
  return word == "PASS" || word == "XFAIL";
}

report_cell cell_of(const report_case& c) {
  report_cell cell;
  cell.present = true;
  cell.result = c.result;
  cell.detail = c.detail;
  cell.log = c.log;
  cell.cpu_seconds = c.cpu_seconds;
  cell.native_cpu_seconds = c.native_cpu_seconds;
  cell.work = c.work >= 0 ? static_cast<double>(c.work) : -1;
  // Reports from before the rule kept slowdowns of failed rows as well.
  if (passed(c.result)) cell.slowdown = c.slowdown;
  // A spread is taken over just with its slowdown, so a dropped slowdown leaves no bounds behind.
  if (cell.slowdown > 0) {
    cell.spread_low = c.slowdown_low;
    cell.spread_high = c.slowdown_high;
  }
  return cell;
}

// The report's figures; a report without them gets the geometric mean of
// the slowdowns that count.
void take_figures(const report_meta& meta, report_column& col,
                  const std::vector<report_cell>& cells) {
  // The mean is taken over logarithms: slowdowns of 2 and 8 give exp((ln 2 + ln 8) / 2) = 4 over 2
  // rows. Cells at 0 are passed over, as log needs a positive value, and with no slowdown at all
  // the mean is 0 instead of a division by zero.
  if (!meta.figures) {
    double log_sum = 0;
    int n = 0;
    for (const auto& cell : cells)
      if (cell.slowdown > 0) {
        log_sum += std::log(cell.slowdown);
        ++n;
      }
    col.geometric_mean = n ? std::exp(log_sum / n) : 0;
    col.geometric_mean_rows = n;
    return;
  }
  const report_figures& f = *meta.figures;
  col.geometric_mean = f.geometric_mean_slowdown.value_or(0);
  col.geometric_mean_rows = f.rows;
  if (f.geometric_mean_spread)
    std::tie(col.geometric_mean_low, col.geometric_mean_high) = *f.geometric_mean_spread;
  for (const auto& s : f.series) {
    // A fit that could not be made (too few rows) has nulls: not drawn. A
    // start-up below zero (an older report's) is none.
    if (!s.steady_state_slowdown) continue;
    series_figure fig;
    fig.series = s.series;
    fig.rows = s.rows;
    fig.steady_state_slowdown = *s.steady_state_slowdown;
    // The start-up spread goes with its figure: without a usable start-up, the bounds keep their
    // defaults too.
    if (s.startup_seconds && *s.startup_seconds >= 0) {
      fig.startup_seconds = *s.startup_seconds;
      if (s.startup_spread) std::tie(fig.startup_low, fig.startup_high) = *s.startup_spread;
    }
    if (s.steady_state_spread) std::tie(fig.steady_low, fig.steady_high) = *s.steady_state_spread;
    fig.native_startup_seconds = s.native_startup_seconds.value_or(-1);
    col.series.push_back(fig);
  }
}

// The runner's `diverge` finding (meta.diverge) in words.
std::vector<std::string> divergence_lines(const report_meta& meta) {
  if (!meta.diverge) return {};
  const report_divergence& d = *meta.diverge;
  std::string first = (d.row.empty() ? std::string("a row") : d.row) + ": ";
  if (d.result == "divergence" && d.diverged) {
    first += "first divergence at step " + d.steps;
    if (!d.where.empty() || !d.disassembly.empty() || !d.bytes.empty())
      first += ", " + d.where + " " + d.disassembly + " (" + d.bytes + ")";
    if (!d.reason.empty()) first += ": " + d.reason;
    std::vector<std::string> lines = {first};
    for (const auto& r : d.registers)
      lines.push_back(r.name + ": native " + r.reference + ", under the tool " + r.subject);
    return lines;
  }
  if (d.result == "no divergence") return {first + "no divergence in " + d.steps + " steps"};
  // Also takes a result of "divergence" that came without its divergence object, which then shows
  // as the bare word.
  return {first + (d.result.empty() ? std::string("not localised") : d.result) +
          (d.error.empty() ? "" : ": " + d.error)};
}

// 0 means that the report does not say, so it becomes empty text and not "0".
std::string count_text(int n) {
  return n > 0 ? std::to_string(n) : "";
}

void read_facts(const report_meta& meta, const std::string& path, report_column& col) {
  col.path = path;
  std::string tool;
  for (const auto& w : meta.wrapper)
    tool += (tool.empty() ? "" : " ") + w;
  col.tool = tool.empty() ? "native" : tool;
  col.label = col.tool;
  // The wrapper's program by its base name and as many of its first
  // arguments as keep the label short: the whole line is under Runs.
  if (!meta.wrapper.empty()) {
    const std::string& program = meta.wrapper[0];
    // Without a slash rfind gives npos, and npos + 1 is 0, so the whole name is kept;
    // "/opt/bin/tool" becomes "tool".
    col.label = program.substr(program.rfind('/') + 1);
    for (size_t i = 1; i < meta.wrapper.size(); ++i) {
      const std::string& word = meta.wrapper[i];
      // The limit counts bytes, with 1 for the space: after "tool" (4) a word of 23 still fits,
      // one of 24 makes 29 and ends the label. The program's name itself is not cut.
      if (col.label.size() + 1 + word.size() > 28) {
        col.label += " \u2026";
        break;
      }
      col.label += " " + word;
    }
  }
  col.tool_version = meta.wrapper_version;
  col.commit = meta.commit;
  col.date = meta.date;
  col.build = meta.build_preset +
              (meta.build_preset.empty() || meta.build_instruction_set.empty() ? "" : ", ") +
              meta.build_instruction_set;
  col.table_digest = meta.table_digest;
  col.stopped_by = meta.stopped_by;
  col.divergence = divergence_lines(meta);
  std::string capabilities;
  for (const auto& c : meta.capabilities)
    if (c.result != "present")
      capabilities += (capabilities.empty() ? "" : ", ") + c.name + " " + c.result;
  std::string filters;
  for (const auto& f : meta.filters)
    filters += (filters.empty() ? "" : " ") + f;
  const std::string shard = meta.shard_count > 1 ? std::to_string(meta.shard_index) + " of " +
                                                       std::to_string(meta.shard_count)
                                                 : "";
  // The digest is shortened for display here; col.table_digest keeps it whole.
  col.facts = {{"file", path},
               {"tool", col.tool},
               {"tool version", col.tool_version},
               {"build", col.build},
               {"commit", col.commit},
               {"date", col.date},
               {"host", meta.host},
               {"processor", meta.processor},
               {"cores", count_text(meta.usable_cores)},
               {"machine", meta.machine},
               {"kernel", meta.kernel},
               {"jobs", count_text(meta.jobs)},
               {"repeats", count_text(meta.repeat)},
               {"filters", filters},
               {"table digest", meta.table_digest.substr(0, 16)},
               {"shard", shard},
               {"capabilities lacking", capabilities},
               {"stopped by", col.stopped_by},
               {"runner", meta.runner_version}};
}

}  // namespace

bool add_report(const runner_report& report, report_set& set, std::string& error) {
  if (report.cases.empty()) {
    error = report.path + ": holds no case";
    return false;
  }
  // Rebuilt from the set on each call, so that names from earlier reports lead to their existing
  // rows.
  std::map<std::string, size_t> index;
  for (size_t r = 0; r < set.rows.size(); ++r)
    index.emplace(set.rows[r].name, r);
  const size_t rows_before = set.rows.size();
  const size_t column = set.columns.size();
  set.columns.emplace_back();
  set.columns.back().number = column + 1;
  // Gives the existing rows a cell for the new column; those the report has no case for keep this
  // default cell.
  for (auto& row : set.cells)
    row.emplace_back();
  bool shares = false;
  for (const auto& c : report.cases) {
    auto [it, added] = index.emplace(c.name, set.rows.size());
    if (added) {
      // Without a program the part of the name before the slash serves, "hellomalloc" for
      // "hellomalloc/plain"; a name without a slash is taken whole.
      report_row row{c.name, c.program.empty() ? c.name.substr(0, c.name.find('/')) : c.program};
      set.rows.push_back(row);
      // Sized to the columns including the new one, so earlier reports get default cells in this
      // row.
      set.cells.emplace_back(set.columns.size());
    }
    // An index below rows_before is a row that an earlier report brought in; one added in this
    // loop does not count as shared.
    shares = shares || it->second < rows_before;
    set.cells[it->second][column] = cell_of(c);
  }
  // The first report has nothing to share with and is exempt. The set has already grown when this
  // fails, and read_report_set stops there.
  if (column > 0 && !shares) {
    error = report.path + ": shares no row with " + set.columns[0].path +
            (column > 1 ? " and the reports before it" : "") + ": not a report of the same table";
    return false;
  }
  report_column& col = set.columns[column];
  read_facts(report.meta, report.path, col);
  std::vector<report_cell> own;
  for (const auto& row : set.cells)
    own.push_back(row[column]);
  take_figures(report.meta, col, own);
  // One native time is enough; cell_of passes on -1 where the case has none.
  col.compared = std::any_of(own.begin(), own.end(),
                             [](const report_cell& c) { return c.native_cpu_seconds >= 0; });
  return true;
}

bool read_report_set(const std::vector<std::string>& paths, report_set& set, std::string& error) {
  for (const auto& path : paths) {
    // A fresh report for each path; the order of the paths becomes the order of the columns, and
    // the first failure ends the reading.
    runner_report report;
    if (!read_runner_report(path, report, error) || !add_report(report, set, error)) return false;
  }
  return true;
}
