/*
 * Turns a run into a JSON report: facts about the run as a whole and one object for each finished
 * case. run_meta gathers its facts from the options, the system, a file beside the programs and
 * short commands, and several of them become null when they cannot be found, so that a bare
 * machine still gets a report. case_json and figures_json only convert values already worked out.
 * write_json stores the meta object as it is handed over, so whatever belongs in it must be there
 * before the call. Keys keep the order in which they are first set.
 */
#include "json_report.h"

#include <algorithm>
#include <cstdio>
#include <ctime>
#include <fstream>
#include <sched.h>
#include <sys/utsname.h>
#include <sys/wait.h>
#include <unistd.h>

#include "output_file.h"
#include "process.h"
#include "report_reader.h"
#include "signal_names.h"

namespace {

// Without a newline find gives npos, and substr then returns the whole text.
std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

// The first line a command prints, or null when it fails.
json first_line_of(const std::vector<std::string>& argv) {
  process_result r = run_process(argv, "", 10);
  // The exit status has a meaning only for a process that started and exited by itself, hence the
  // order of these tests; a killed command gives null as a failing one does.
  if (!r.started || !WIFEXITED(r.wait_status) || WEXITSTATUS(r.wait_status) != 0) return nullptr;
  // Standard error is used only when standard output is empty, for commands that print their
  // version there. Output that begins with a newline has an empty first line and also ends as
  // null.
  std::string line = first_line(r.stdout_bytes.empty() ? r.stderr_bytes : r.stdout_bytes);
  if (line.empty()) return nullptr;
  return line;
}

// Takes the first matching line, so a machine with several processors is described by the first
// one listed; null when the file cannot be opened or has none of the three keys.
json processor_model() {
  std::ifstream in("/proc/cpuinfo");
  for (std::string line; std::getline(in, line);) {
    size_t colon = line.find(':');
    if (colon == std::string::npos) continue;
    // Cuts the padding between key and colon: in "model name\t: X" the colon is at 11 and the last
    // character that is not blank at 9, so the key is the first 10 characters.
    std::string key = line.substr(0, line.find_last_not_of(" \t", colon - 1) + 1);
    if (key == "model name" || key == "Processor" || key == "cpu model")
      return line.substr(line.find_first_not_of(" \t", colon + 1));
  }
  return nullptr;
}

// What the build states of itself in `<bin dir>/built-as`, one fact a
// line ("preset default", "instruction-set avx", "suite-version 1.0.0",
// "commit 0123abc..."); null without the file.
json build_of(const std::string& bin_dir) {
  std::ifstream in(bin_dir + "/built-as");
  if (!in) return nullptr;
  json build = json::object();
  for (std::string line; std::getline(in, line);) {
    const size_t blank = line.find(' ');
    // A line needs a key and a blank after it; one without a blank, or starting with one, is
    // passed over.
    if (blank == std::string::npos || blank == 0) continue;
    std::string key = line.substr(0, blank);
    std::replace(key.begin(), key.end(), '-', '_');
    // Only the first blank separates, so a value may hold blanks of its own. "instruction-set avx"
    // becomes instruction_set: "avx", and a key given twice keeps its last value.
    build[key] = line.substr(blank + 1);
  }
  return build;
}

}  // namespace

// A figure that could not be fitted is null, and so is its spread, which is otherwise the pair
// [low, high]; a reader can thus tell "no figure" from zero.
json figures_json(const run_figures& f) {
  auto figure = [](const std::optional<spread_figure>& s) {
    return s ? json(s->value) : json(nullptr);
  };
  auto spread = [](const std::optional<spread_figure>& s) {
    return s ? json::array({s->low, s->high}) : json(nullptr);
  };
  // Made an array at once, so that a run without series gives [] and not null.
  json series = json::array();
  for (const auto& s : f.series)
    series.push_back({{"series", s.series},
                      {"rows", s.rows},
                      {"startup_seconds", figure(s.startup_seconds)},
                      {"startup_seconds_spread", spread(s.startup_seconds)},
                      {"steady_state_slowdown", figure(s.steady_state_slowdown)},
                      {"steady_state_slowdown_spread", spread(s.steady_state_slowdown)}});
  return {{"rows", f.rows},
          {"geometric_mean_slowdown", figure(f.geometric_mean_slowdown)},
          {"geometric_mean_slowdown_spread", spread(f.geometric_mean_slowdown)},
          {"series", series}};
}

json run_meta(const options& o, int jobs) {
  json meta;
  meta["report_version"] = report_format_version;
  meta["runner_version"] = KNOWN_ANSWERS_VERSION;
  char date[64];
  std::time_t now = std::time(nullptr);
  // The time is UTC, as the Z says, and of fixed width, so that dates compared as text compare as
  // times. history.cpp builds its file names from this text.
  std::strftime(date, sizeof date, "%Y-%m-%dT%H:%M:%SZ", std::gmtime(&now));
  meta["date"] = date;
  // Zeroed first, so that the fields are empty strings if uname fails.
  utsname u{};
  uname(&u);
  meta["host"] = u.nodename;
  meta["kernel"] = std::string(u.sysname) + " " + u.release + " " + u.version;
  meta["machine"] = u.machine;
  meta["processor"] = processor_model();
  cpu_set_t set;
  // Counts the cores this process may run on, which can be fewer than the machine has; 1 when the
  // mask cannot be read.
  meta["usable_cores"] = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  meta["wrapper"] = o.wrapper;
  // Only the wrapper's first word is asked for its version; its other arguments are not passed on.
  meta["wrapper_version"] =
      o.wrapper.empty() ? json(nullptr) : first_line_of({o.wrapper[0], "--version"});
  const json build = build_of(o.bin_dir);
  // The commit the programs were built from, else the case files' checkout's.
  json commit = build.is_object() && build.contains("commit") ? build["commit"] : json(nullptr);
  if (commit.is_null() && !o.case_files.empty()) {
    std::string dir = o.case_files[0];
    // The folder of the first case file: "a/b/c" gives "a/b", a bare "c" gives ".", and "/c" gives
    // an empty text, which the next line turns into "/". Outside a checkout git fails and the
    // commit stays null.
    dir = dir.find('/') == std::string::npos ? "." : dir.substr(0, dir.rfind('/'));
    commit = first_line_of({"git", "-C", dir.empty() ? "/" : dir, "rev-parse", "HEAD"});
  }
  meta["commit"] = commit;
  meta["jobs"] = jobs;
  meta["bin_dir"] = o.bin_dir;
  meta["build"] = build;
  meta["case_files"] = o.case_files;
  meta["filters"] = o.filters;
  meta["repeat"] = o.repeat;
  meta["retries"] = o.retries;
  meta["compare_native"] = o.compare_native;
  meta["timeout_scale"] = o.timeout_scale;
  meta["ignore_stderr"] = o.ignore_stderr;
  meta["excludes"] = o.excludes;
  meta["tags"] = o.tags;
  meta["expect_files"] = o.expect_files;
  meta["strict"] = o.strict;
  meta["require_all"] = o.require_all;
  meta["costs"] = o.costs_path.empty() ? json(nullptr) : json(o.costs_path);
  return meta;
}

// Expects the row to have at least one argument, as argv[0] is read unchecked. Values that exist
// only after a run are null when the program never ran, so that a zero in the report is a measured
// zero.
json case_json(const case_outcome& o) {
  json c;
  c["name"] = o.row.name;
  c["row"] = o.table_row;
  c["result"] = outcome_word(o.v.result);
  c["detail"] = o.v.detail;
  c["cause"] = o.v.cause.empty() ? json(nullptr) : json(o.v.cause);
  json attempts = json::array();
  for (const auto& a : o.failed_attempts)
    attempts.push_back({{"result", outcome_word(a.result)}, {"detail", a.detail}});
  c["failed_attempts"] = attempts;
  c["expected"] = o.expected ? json{{"result", outcome_word(o.expected->result)},
                                    {"reason", o.expected->reason},
                                    {"file", o.expected->file},
                                    {"line", o.expected->line}}
                             : json(nullptr);
  c["selected"] = o.selected;
  c["program"] = o.row.argv[0];
  c["tags"] = o.row.tags;
  c["command"] = o.command;
  c["env"] = o.row.env;
  c["expected_status"] = o.row.expected_status;
  // At most one of the two is true, so actual_status and signal are never both set: an exit with 3
  // gives status 3 and a null signal, a killed program the reverse.
  bool exited = o.ran && WIFEXITED(o.wait_status);
  bool signalled = o.ran && WIFSIGNALED(o.wait_status);
  c["actual_status"] = exited ? json(WEXITSTATUS(o.wait_status)) : json(nullptr);
  c["signal"] = signalled ? json(signal_name(WTERMSIG(o.wait_status))) : json(nullptr);
  c["stdout"] = o.ran ? json(o.stdout_head) : json(nullptr);
  c["stderr"] = o.ran ? json(o.stderr_head) : json(nullptr);
  c["stdout_tail"] = o.ran && !o.stdout_tail.empty() ? json(o.stdout_tail) : json(nullptr);
  c["stderr_tail"] = o.ran && !o.stderr_tail.empty() ? json(o.stderr_tail) : json(nullptr);
  c["stdout_bytes"] = o.ran ? json(o.stdout_size) : json(nullptr);
  c["stderr_bytes"] = o.ran ? json(o.stderr_size) : json(nullptr);
  c["wall_seconds"] = o.ran ? json(o.wall_seconds) : json(nullptr);
  c["cpu_seconds"] = o.ran ? json(o.cpu_seconds) : json(nullptr);
  c["max_rss_kib"] = o.ran ? json(o.max_rss_kib) : json(nullptr);
  json samples = {{"wall_seconds", o.wall_samples}, {"cpu_seconds", o.cpu_samples}};
  // Without a native comparison these two keys are absent, not null, so a reader must test for
  // them.
  if (o.compared) {
    c["native_cpu_seconds"] = o.native_cpu_seconds;
    samples["native_cpu_seconds"] = o.native_cpu_samples;
  }
  c["samples"] = samples;
  // A slowdown of 0 stands for none, and then the spread is null as well.
  c["slowdown"] = o.slowdown > 0 ? json(o.slowdown) : json(nullptr);
  c["slowdown_spread"] =
      o.slowdown > 0 ? json::array({o.slowdown_min, o.slowdown_max}) : json(nullptr);
  // A negative work means the row states none; 0 is a real amount and is written.
  c["work"] = o.row.work >= 0 ? json(o.row.work) : json(nullptr);
  const std::string series = series_of(o);
  c["series"] = series.empty() ? json(nullptr) : json(series);
  if (!o.log_path.empty()) c["log"] = o.log_path;
  if (!o.work_dirs.empty()) c["work_dirs"] = o.work_dirs;
  return c;
}

bool write_json(const std::string& path, const json& meta,
                const std::vector<case_outcome>& outcomes, std::string& error) {
  json report;
  report["meta"] = meta;
  // Set before the loop so that a run with no finished case still has a list, [].
  report["cases"] = json::array();
  for (const auto& o : outcomes)
    if (o.finished) report["cases"].push_back(case_json(o));
  // Program output is arbitrary bytes: invalid UTF-8 is replaced, not fatal.
  return write_output(path, report.dump(2, ' ', false, json::error_handler_t::replace) + "\n",
                      error);
}
