// The one reader of runner reports: every subcommand that reads a report
// (compare, expect, merge, report, --costs, the history) takes it in these
// types. The whole file is checked once, here; nothing downstream reads its
// JSON.
#pragma once

#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <utility>
#include <vector>

// The version of the format the runner writes, meta.report_version. A
// report without it is of version 1, written before the field existed,
// when every field but a case's name and result could be missing: what is
// missing there reads as its default below (no meta.shard: shard 1 of 1).
// From version 2 on a report has every field the runner always writes.
constexpr int report_format_version = 2;

// The expectations entry that listed a row.
struct report_expectation {
  std::string result;  // FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED
  std::string reason;
  std::string file;
  int line = 0;
};

struct report_case {
  std::string name;
  std::string result;  // one of outcome_table's words
  std::string detail;
  std::string cause;  // how the run ended ("killed by SIGILL"); "" where no process ran
  // With --retries: what each attempt before the last gave.
  struct attempt {
    std::string result, detail;
  };
  std::vector<attempt> failed_attempts;
  std::string program;  // "" when the report does not say
  std::optional<report_expectation> expected;
  bool selected = true;
  long long table_row = -1;  // its place in the whole table; -1 when not known
  bool ran = false;          // a process ran: the report has its streams
  std::string stdout_head, stderr_head;
  // Seconds; -1 where the report has none.
  double wall_seconds = -1, cpu_seconds = -1, native_cpu_seconds = -1;
  std::vector<double> wall_samples, cpu_samples, native_cpu_samples;  // one per repeat
  double slowdown = 0;                                                // 0: none
  double slowdown_low = 0, slowdown_high = 0;                         // its spread; 0, 0: none
  long long work = -1;                                                // `work N`; -1: none
  std::string log;                 // its log file (--log-dir), "" without one
  nlohmann::ordered_json written;  // the case as the file has it, for merge to copy
};

// A [low, high] pair over the repeats.
using report_spread = std::optional<std::pair<double, double>>;

struct report_series {
  std::string series;
  int rows = 0;
  std::optional<double> startup_seconds, steady_state_slowdown;  // none: no fit was made
  report_spread startup_spread, steady_state_spread;
  std::optional<double> native_startup_seconds;
};

struct report_figures {
  int rows = 0;
  std::optional<double> geometric_mean_slowdown;
  report_spread geometric_mean_spread;
  std::vector<report_series> series;
};

// meta.diverge: where `known-answers diverge` found the tool first went
// wrong in one row.
struct report_divergence {
  std::string row, result, error, steps;
  bool diverged = false;  // the fields below hold where
  std::string reason, where, disassembly, bytes;
  struct register_difference {
    std::string name, reference, subject;
  };
  std::vector<register_difference> registers;
};

struct report_capability {
  std::string name, result, evidence;
};

struct report_meta {
  int version = 1;
  std::vector<std::string> wrapper;  // empty: natively
  std::string wrapper_version, runner_version, commit, date, host, processor, machine, kernel;
  std::string build_preset, build_instruction_set;  // as the build states them, "" when not
  int usable_cores = 0, jobs = 0, repeat = 0;       // 0: not in the report
  std::vector<std::string> filters;
  std::string table_digest;
  long long table_rows = -1;  // -1: not in the report
  int shard_index = 1, shard_count = 1;
  std::vector<report_capability> capabilities;
  std::string stopped_by;  // the signal's name, "" when the run was not stopped
  bool strict = false, require_all = false;
  size_t stale_expectations = 0;
  std::optional<report_figures> figures;
  std::optional<report_divergence> diverge;
  nlohmann::ordered_json written;  // meta as the file has it, for merge to build on
};

struct runner_report {
  std::string path;
  report_meta meta;
  std::vector<report_case> cases;  // in the report's order; no name twice
};

// Reads and checks one report; false with `error` naming the file and the
// first thing wrong in it ("a.json: case 3 (x/y): cpu_seconds is not a
// number"). A path that is not a regular file is refused without being
// opened.
bool read_runner_report(const std::string& path, runner_report& report, std::string& error);
