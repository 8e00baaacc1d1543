#include "row_run.h"

#include <algorithm>
#include <cstddef>
#include <cstdio>
#include <sstream>
#include <unistd.h>
#include <vector>

#include "expectations.h"
#include "output_file.h"
#include "process.h"
#include "scratch.h"

namespace {

bool has_tag(const known_answer_case& c, const std::string& tag) {
  return std::find(c.tags.begin(), c.tags.end(), tag) != c.tags.end();
}

double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A row's verdict, read against the expectation that lists it.
void read_against_expectation(case_outcome& oc) {
  if (oc.expected) oc.v = against_expectation(oc.v, *oc.expected);
}

void finish(case_outcome& oc) {
  read_against_expectation(oc);
  oc.finished = true;
}

// The head, tail and size of each stream of the run a row's report keeps.
void keep_streams(case_outcome& oc, const process_result& run) {
  auto keep = [](const std::string& bytes, std::string& head, std::string& tail, size_t& size) {
    head = bytes.substr(0, kept_output_bytes);
    tail = bytes.size() > kept_output_bytes ? bytes.substr(bytes.size() - kept_output_bytes) : "";
    size = bytes.size();
  };
  keep(run.stdout_bytes, oc.stdout_head, oc.stdout_tail, oc.stdout_size);
  keep(run.stderr_bytes, oc.stderr_head, oc.stderr_tail, oc.stderr_size);
  oc.ran = run.started;
  oc.wait_status = run.wait_status;
}

// The whole of the kept run, with the command that reproduces it, in a
// file of the row's own under --log-dir; one that cannot be written is
// said, and not named in the report.
void write_log(case_outcome& oc, const options& o, const process_result& run) {
  const std::string path = o.log_dir + "/" + file_name_for(oc.row.name) + ".log";
  std::ostringstream log;
  log << "case " << oc.row.name << " (" << oc.row.file << ":" << oc.row.line << ")\n"
      << "command: " << reproducer(oc) << "\n"
      << "result: " << outcome_word(oc.v.result) << (oc.v.detail.empty() ? "" : " ") << oc.v.detail
      << "\n"
      << "ended: " << (run.timed_out ? "timed out" : describe_ending(run.wait_status)) << "\n"
      << "--- stdout, " << run.stdout_bytes.size() << " bytes ---\n"
      << run.stdout_bytes << "\n--- stderr, " << run.stderr_bytes.size() << " bytes ---\n"
      << run.stderr_bytes << "\n--- end ---\n";
  std::string error;
  if (write_output(path, log.str(), error))
    oc.log_path = path;
  else
    std::fprintf(stderr, "known-answers: the log of %s: %s\n", oc.row.name.c_str(), error.c_str());
}

// Slowdowns only where the row did its work on both sides: it passed under
// the tool at the first try and passed natively. An XFAIL row did not do
// its work, and a row that passed only on a retry is timed by a run that
// may not be like the others.
void take_slowdown(case_outcome& oc) {
  if (!oc.compared || oc.native_cpu_seconds <= 0 || oc.cpu_samples.empty() ||
      oc.v.result != outcome::pass)
    return;
  oc.slowdown = oc.cpu_seconds / oc.native_cpu_seconds;
  bool any = false;
  for (size_t i = 0; i < oc.cpu_samples.size() && i < oc.native_cpu_samples.size(); ++i) {
    if (oc.native_cpu_samples[i] <= 0) continue;
    double ratio = oc.cpu_samples[i] / oc.native_cpu_samples[i];
    oc.slowdown_min = any ? std::min(oc.slowdown_min, ratio) : ratio;
    oc.slowdown_max = any ? std::max(oc.slowdown_max, ratio) : ratio;
    any = true;
  }
}

// One attempt at a selected row: it runs repeat times (with
// compare_native alternately under the wrapper and natively), each time in
// a fresh working folder of its own, until a run does not pass; fills in
// what happened; `native_passed` tells whether every native run passed.
// False when a stop ended it.
bool attempt_row(case_outcome& oc, const options& o, process_result& kept, bool& native_passed) {
  const known_answer_case& c = oc.row;
  const double limit = c.timeout_seconds * o.timeout_scale;
  std::vector<std::string> native(oc.command.end() - static_cast<std::ptrdiff_t>(c.argv.size()),
                                  oc.command.end());
  const stderr_rule rule = stderr_rule_of(o);
  std::string native_problem;
  oc.wall_samples.clear();
  oc.cpu_samples.clear();
  oc.native_cpu_samples.clear();
  for (int r = 0; r < o.repeat; ++r) {
    scratch_folder work(work_folder_name(c.name), o.keep_work);
    // Never run in the runner's own folder instead.
    if (work.path().empty()) {
      oc.v = {outcome::unresolved, "no working folder: " + work.error(), ""};
      break;
    }
    if (o.keep_work) oc.work_dirs.push_back(work.path());
    process_result run =
        run_process(oc.command, c.stdin_bytes, limit, c.env, default_output_cap, work.path());
    if (run.interrupted) return false;
    verdict v = judge(c, run, limit, rule);
    if (r == 0 || v.result != outcome::pass) {
      oc.v = v;
      keep_streams(oc, run);
      if (!o.log_dir.empty()) kept = run;
    }
    if (!run.started) break;
    oc.wall_samples.push_back(run.wall_seconds);
    oc.cpu_samples.push_back(run.cpu_seconds);
    oc.max_rss_kib = std::max(oc.max_rss_kib, run.max_rss_kib);
    if (o.compare_native) {
      process_result n =
          run_process(native, c.stdin_bytes, limit, c.env, default_output_cap, work.path());
      if (n.interrupted) return false;
      verdict nv = judge(c, n, limit);
      if (nv.result != outcome::pass && native_problem.empty())
        native_problem = "natively: " + std::string(outcome_word(nv.result)) + " " + nv.detail;
      if (n.started) oc.native_cpu_samples.push_back(n.cpu_seconds);
    }
    if (v.result != outcome::pass) break;
  }
  oc.wall_seconds = median(oc.wall_samples);
  oc.cpu_seconds = median(oc.cpu_samples);
  oc.compared = o.compare_native && !oc.native_cpu_samples.empty();
  oc.native_cpu_seconds = oc.compared ? median(oc.native_cpu_samples) : 0;
  if (!native_problem.empty()) oc.v.detail += (oc.v.detail.empty() ? "" : "; ") + native_problem;
  read_against_expectation(oc);
  native_passed = native_problem.empty();
  return true;
}

bool worth_a_retry(outcome o) {
  return o == outcome::fail || o == outcome::timeout;
}

// "passed on attempt 3; attempt 1: FAIL ...; attempt 2: TIMEOUT ..."
std::string flaky_detail(const case_outcome& oc) {
  std::string detail = "passed on attempt " + std::to_string(oc.failed_attempts.size() + 1);
  for (size_t a = 0; a < oc.failed_attempts.size(); ++a)
    detail += "; attempt " + std::to_string(a + 1) + ": " +
              outcome_word(oc.failed_attempts[a].result) + " " + oc.failed_attempts[a].detail;
  return detail;
}

}  // namespace

stderr_rule stderr_rule_of(const options& o) {
  stderr_rule rule(o.ignore_stderr);
  rule.filters = o.stderr_filters;
  return rule;
}

void run_case(case_outcome& oc, const options& o) {
  process_result kept;
  bool native_passed = true;
  for (int attempt = 0;; ++attempt) {
    if (!attempt_row(oc, o, kept, native_passed)) return;  // not finished
    if (attempt == o.retries || !worth_a_retry(oc.v.result)) break;
    oc.failed_attempts.push_back(oc.v);
  }
  if (!oc.failed_attempts.empty() && oc.v.result == outcome::pass)
    oc.v = {outcome::flakypass, flaky_detail(oc), oc.v.cause};
  oc.finished = true;
  if (native_passed) take_slowdown(oc);
  if (!o.log_dir.empty() && oc.ran) write_log(oc, o, kept);
}

void settle(case_outcome& oc, outcome result, const std::string& detail) {
  oc.v = {result, detail, ""};
  finish(oc);
}

bool decide_without_running(case_outcome& oc, const options& o, const std::string& program) {
  const known_answer_case& c = oc.row;
  auto decided = [&](outcome result, const std::string& detail) {
    settle(oc, result, detail);
    return true;
  };
  const std::string unselected = not_selected_because(c.name, c.tags, o);
  oc.selected = unselected.empty();
  if (!oc.selected) return decided(outcome::skipped, unselected);
  for (const auto& [tag, reason] : o.skipped_tags)
    if (has_tag(c, tag)) return decided(outcome::skipped, "tag " + tag + (": " + reason));
  if (!o.wrapper.empty() && !o.heavy && has_tag(c, "heavy"))
    return decided(outcome::skipped, "heavy: runs natively only (--heavy runs it under a wrapper)");
  // Its count is on standard error, which --ignore-stderr would leave
  // unchecked: never a pass on nothing.
  if (o.ignore_stderr && !c.expected_stderr.empty())
    return decided(outcome::unsupported,
                   "its verdict is on standard error, which --ignore-stderr does not compare "
                   "(--stderr-filter REGEX drops only the tool's own lines)");
  if (!is_executable(program))
    return decided(outcome::unresolved, access(program.c_str(), F_OK) == 0
                                            ? "program " + program + " is not executable"
                                            : "no program " + program);
  return false;
}
