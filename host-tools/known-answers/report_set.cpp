#include "report_set.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <fstream>
#include <map>
#include <set>
#include <sys/stat.h>

#include "json_report.h"

const std::array<const char*, 9> report_result_words = {
    "PASS", "FLAKYPASS", "FAIL", "XFAIL", "XPASS", "TIMEOUT", "UNSUPPORTED", "SKIPPED", "UNRESOLVED"};

namespace {

bool known_result_word(const std::string& word) {
  return std::find(report_result_words.begin(), report_result_words.end(), word) !=
         report_result_words.end();
}

// Where a slowdown means something: the row did what was expected of it.
bool passed(const std::string& word) {
  return word == "PASS" || word == "XFAIL";
}

std::string text_of(const json& meta, const char* key) {
  if (!meta.contains(key)) return "";
  const json& v = meta[key];
  if (v.is_string()) return v.get<std::string>();
  if (v.is_number()) return v.dump();
  return "";
}

std::string joined(const json& words) {
  std::string text;
  if (!words.is_array()) return text;
  for (const auto& w : words)
    if (w.is_string()) text += (text.empty() ? "" : " ") + w.get<std::string>();
  return text;
}

// Reads one case's field: absent and null leave `out` as it is; anything
// but a number (or null) is a fault.
bool read_number(const json& c, const char* key, double& out, std::string& fault) {
  if (!c.contains(key) || c[key].is_null()) return true;
  if (!c[key].is_number()) {
    fault = std::string(key) + " is not a number";
    return false;
  }
  out = c[key].get<double>();
  if (!std::isfinite(out)) {
    fault = std::string(key) + " is not a finite number";
    return false;
  }
  return true;
}

bool read_cell(const json& c, report_cell& cell, std::string& fault) {
  cell.present = true;
  cell.result = c["result"].get<std::string>();
  if (c.contains("detail") && c["detail"].is_string()) cell.detail = c["detail"].get<std::string>();
  if (c.contains("log") && c["log"].is_string()) cell.log = c["log"].get<std::string>();
  double slowdown = 0;
  if (!read_number(c, "cpu_seconds", cell.cpu_seconds, fault) ||
      !read_number(c, "native_cpu_seconds", cell.native_cpu_seconds, fault) ||
      !read_number(c, "slowdown", slowdown, fault) || !read_number(c, "work", cell.work, fault))
    return false;
  if (slowdown < 0) {
    fault = "slowdown is negative";
    return false;
  }
  // Reports from before the rule kept slowdowns of failed rows as well.
  if (passed(cell.result)) cell.slowdown = slowdown;
  if (c.contains("slowdown_spread") && !c["slowdown_spread"].is_null()) {
    const json& s = c["slowdown_spread"];
    if (!s.is_array() || s.size() != 2 || !s[0].is_number() || !s[1].is_number() ||
        s[0].get<double>() > s[1].get<double>()) {
      fault = "slowdown_spread is not [min, max]";
      return false;
    }
    if (cell.slowdown > 0) {
      cell.spread_low = s[0].get<double>();
      cell.spread_high = s[1].get<double>();
    }
  }
  return true;
}

// A [low, high] pair where the figure has one.
void read_spread(const json& f, const char* key, double& low, double& high) {
  if (!f.contains(key) || !f[key].is_array() || f[key].size() != 2 || !f[key][0].is_number() ||
      !f[key][1].is_number())
    return;
  low = f[key][0].get<double>();
  high = f[key][1].get<double>();
}

// The report's figures; a report without them gets the geometric mean of
// the slowdowns that count.
bool read_figures(const json& meta, report_column& col, const std::vector<report_cell>& cells,
                  std::string& fault) {
  if (!meta.contains("figures") || !meta["figures"].is_object()) {
    double log_sum = 0;
    int n = 0;
    for (const auto& cell : cells)
      if (cell.slowdown > 0) {
        log_sum += std::log(cell.slowdown);
        ++n;
      }
    col.geometric_mean = n ? std::exp(log_sum / n) : 0;
    col.geometric_mean_rows = n;
    return true;
  }
  const json& f = meta["figures"];
  if (f.contains("geometric_mean_slowdown") && f["geometric_mean_slowdown"].is_number())
    col.geometric_mean = f["geometric_mean_slowdown"].get<double>();
  if (f.contains("rows") && f["rows"].is_number_integer()) col.geometric_mean_rows = f["rows"];
  read_spread(f, "geometric_mean_slowdown_spread", col.geometric_mean_low, col.geometric_mean_high);
  if (!f.contains("series") || f["series"].is_null()) return true;
  if (!f["series"].is_array()) {
    fault = "meta.figures.series is not a list";
    return false;
  }
  for (const auto& s : f["series"]) {
    if (!s.is_object() || !s.contains("series") || !s["series"].is_string()) {
      fault = "meta.figures.series holds an entry without a series name";
      return false;
    }
    series_figure fig;
    fig.series = s["series"].get<std::string>();
    if (s.contains("rows") && s["rows"].is_number_integer()) fig.rows = s["rows"];
    // A fit that could not be made (too few rows) has nulls: not drawn. A
    // start-up below zero (an older report's) is none.
    if (!s.contains("steady_state_slowdown") || !s["steady_state_slowdown"].is_number()) continue;
    fig.steady_state_slowdown = s["steady_state_slowdown"].get<double>();
    if (s.contains("startup_seconds") && s["startup_seconds"].is_number() &&
        s["startup_seconds"].get<double>() >= 0) {
      fig.startup_seconds = s["startup_seconds"].get<double>();
      read_spread(s, "startup_seconds_spread", fig.startup_low, fig.startup_high);
    }
    read_spread(s, "steady_state_slowdown_spread", fig.steady_low, fig.steady_high);
    if (s.contains("native_startup_seconds") && s["native_startup_seconds"].is_number())
      fig.native_startup_seconds = s["native_startup_seconds"].get<double>();
    col.series.push_back(fig);
  }
  return true;
}

// The runner's `diverge` finding (meta.diverge) in words.
std::vector<std::string> divergence_lines(const json& meta) {
  if (!meta.contains("diverge") || !meta["diverge"].is_object()) return {};
  const json& d = meta["diverge"];
  const std::string row = text_of(d, "row");
  const std::string result = text_of(d, "result");
  std::string first = (row.empty() ? std::string("a row") : row) + ": ";
  if (result == "divergence" && d.contains("divergence") && d["divergence"].is_object()) {
    const json& at = d["divergence"];
    first += "first divergence at step " + text_of(d, "steps");
    if (at.contains("instruction") && at["instruction"].is_object()) {
      const json& i = at["instruction"];
      first += ", " + text_of(i, "where") + " " + text_of(i, "disassembly") + " (" +
               text_of(i, "bytes") + ")";
    }
    if (!text_of(at, "reason").empty()) first += ": " + text_of(at, "reason");
    std::vector<std::string> lines = {first};
    if (at.contains("registers") && at["registers"].is_array())
      for (const auto& r : at["registers"])
        if (r.is_object())
          lines.push_back(text_of(r, "name") + ": native " + text_of(r, "reference") +
                          ", under the tool " + text_of(r, "subject"));
    return lines;
  }
  if (result == "no divergence") return {first + "no divergence in " + text_of(d, "steps") + " steps"};
  return {first + (result.empty() ? std::string("not localised") : result) +
          (text_of(d, "error").empty() ? "" : ": " + text_of(d, "error"))};
}

void read_facts(const json& meta, const std::string& path, report_column& col) {
  col.path = path;
  const json wrapper = meta.contains("wrapper") ? meta["wrapper"] : json::array();
  col.tool = joined(wrapper).empty() ? "native" : joined(wrapper);
  col.label = col.tool;
  // The wrapper's program by its base name and as many of its first
  // arguments as keep the label short: the whole line is under Runs.
  if (wrapper.is_array() && !wrapper.empty() && wrapper[0].is_string()) {
    const std::string program = wrapper[0];
    col.label = program.substr(program.rfind('/') + 1);
    for (size_t i = 1; i < wrapper.size(); ++i) {
      const std::string word = wrapper[i].is_string() ? wrapper[i].get<std::string>() : "";
      if (col.label.size() + 1 + word.size() > 28) {
        col.label += " \u2026";
        break;
      }
      col.label += " " + word;
    }
  }
  col.tool_version = text_of(meta, "wrapper_version");
  col.commit = text_of(meta, "commit");
  col.date = text_of(meta, "date");
  if (meta.contains("build") && meta["build"].is_object()) {
    const std::string preset = text_of(meta["build"], "preset"),
                      instructions = text_of(meta["build"], "instruction_set");
    col.build = preset + (preset.empty() || instructions.empty() ? "" : ", ") + instructions;
  }
  col.table_digest = text_of(meta, "table_digest");
  col.stopped_by = text_of(meta, "stopped_by");
  col.divergence = divergence_lines(meta);
  std::string capabilities;
  if (meta.contains("capabilities") && meta["capabilities"].is_array())
    for (const auto& c : meta["capabilities"])
      if (c.is_object() && c.contains("name") && c.contains("result") && c["name"].is_string() &&
          c["result"].is_string() && c["result"] != "present")
        capabilities += (capabilities.empty() ? "" : ", ") + c["name"].get<std::string>() + " " +
                        c["result"].get<std::string>();
  std::string shard;
  if (meta.contains("shard") && meta["shard"].is_object())
    shard = text_of(meta["shard"], "index") + " of " + text_of(meta["shard"], "count");
  col.facts = {{"file", path},
               {"tool", col.tool},
               {"tool version", col.tool_version},
               {"build", col.build},
               {"commit", col.commit},
               {"date", col.date},
               {"host", text_of(meta, "host")},
               {"processor", text_of(meta, "processor")},
               {"cores", text_of(meta, "usable_cores")},
               {"machine", text_of(meta, "machine")},
               {"kernel", text_of(meta, "kernel")},
               {"jobs", text_of(meta, "jobs")},
               {"repeats", text_of(meta, "repeat")},
               {"filters", meta.contains("filters") ? joined(meta["filters"]) : ""},
               {"table digest", col.table_digest.substr(0, 16)},
               {"shard", shard},
               {"capabilities lacking", capabilities},
               {"stopped by", col.stopped_by},
               {"runner", text_of(meta, "runner_version")}};
}

// Reads one report into a new column; rows it brings are added in its order.
bool read_one(const std::string& path, report_set& set, std::map<std::string, size_t>& index,
              std::string& error) {
  struct stat st;
  if (stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode)) {
    error = path + ": a folder, not a report";
    return false;
  }
  std::ifstream in(path);
  if (!in) {
    error = path + ": cannot be read";
    return false;
  }
  json report = json::parse(in, nullptr, false);
  if (report.is_discarded()) {
    error = path + ": not JSON";
    return false;
  }
  if (!report.is_object() || !report.contains("meta") || !report["meta"].is_object() ||
      !report.contains("cases") || !report["cases"].is_array()) {
    error = path + ": not a known-answers report (no \"meta\" object and \"cases\" list)";
    return false;
  }
  const size_t column = set.columns.size();
  set.columns.emplace_back();
  set.columns.back().number = column + 1;
  for (auto& row : set.cells)
    row.emplace_back();
  std::set<std::string> seen;
  size_t n = 0;
  for (const auto& c : report["cases"]) {
    ++n;
    const std::string at = path + ": case " + std::to_string(n);
    if (!c.is_object() || !c.contains("name") || !c["name"].is_string() ||
        c["name"].get<std::string>().empty()) {
      error = at + " has no name";
      return false;
    }
    const std::string name = c["name"];
    if (!c.contains("result") || !c["result"].is_string() ||
        !known_result_word(c["result"].get<std::string>())) {
      error = at;
      error.append(" (").append(name).append(") has no result word");
      return false;
    }
    if (!seen.insert(name).second) {
      error = at;
      error.append(" (").append(name).append(") is there twice");
      return false;
    }
    auto [it, added] = index.emplace(name, set.rows.size());
    if (added) {
      report_row row{name, name.substr(0, name.find('/'))};
      if (c.contains("program") && c["program"].is_string()) row.program = c["program"];
      set.rows.push_back(row);
      set.cells.emplace_back(set.columns.size());
    }
    std::string fault;
    if (!read_cell(c, set.cells[it->second][column], fault)) {
      error = at;
      error.append(" (").append(name).append("): ").append(fault);
      return false;
    }
  }
  if (n == 0) {
    error = path + ": holds no case";
    return false;
  }
  report_column& col = set.columns[column];
  read_facts(report["meta"], path, col);
  std::vector<report_cell> own;
  for (const auto& row : set.cells)
    own.push_back(row[column]);
  std::string fault;
  if (!read_figures(report["meta"], col, own, fault)) {
    error = path + ": " + fault;
    return false;
  }
  col.compared = std::any_of(own.begin(), own.end(),
                             [](const report_cell& c) { return c.native_cpu_seconds >= 0; });
  return true;
}

}  // namespace

bool read_report_set(const std::vector<std::string>& paths, report_set& set, std::string& error) {
  std::map<std::string, size_t> index;
  for (const auto& path : paths) {
    const size_t rows_before = set.rows.size();
    if (!read_one(path, set, index, error)) return false;
    const size_t column = set.columns.size() - 1;
    if (column == 0) continue;
    bool shares = false;
    for (size_t r = 0; r < rows_before && !shares; ++r)
      shares = set.cells[r][column].present;
    if (!shares) {
      error = path + ": shares no row with " + paths[0] +
              (column > 1 ? " and the reports before it" : "") + ": not a report of the same table";
      return false;
    }
  }
  return true;
}
