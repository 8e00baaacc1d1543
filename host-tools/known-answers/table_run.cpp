#include "table_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include "capabilities.h"
#include "history.h"
#include "junit.h"
#include "out_dir_links.h"
#include "output_file.h"
#include "printed_table.h"
#include "process.h"
#include "refusal.h"
#include "row_run.h"
#include "scratch_folder.h"
#include "sha256.h"
#include "signal_names.h"
#include "text_columns.h"
#include "threads.h"
#include "verdict.h"

namespace {

const refusal refuse{"known-answers"};

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A relative path made absolute from the current folder, its links kept
// as they are (a tool may look at the name it was started by).
std::string anchored(const std::string& path) {
  if (path.empty() || path[0] == '/') return path;
  char here[PATH_MAX];
  return getcwd(here, sizeof here) ? std::string(here) + "/" + path : path;
}

// The installed layout: bin/known-answers beside libexec/jumpgate-suite
// (the programs) and share/jumpgate-suite/known-answers (the table).
std::string own_prefix() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string dir(self, n);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/..";
}

// The installed table's case files, in the order of its known-answers.list
// (one file name a line): the build's order, which its table_digest and
// its row numbers follow.
std::vector<std::string> installed_case_files(const std::string& prefix) {
  const std::string table = prefix + "/share/jumpgate-suite/known-answers/";
  std::vector<std::string> files;
  std::ifstream list(table + "known-answers.list");
  for (std::string name; std::getline(list, name);)
    if (!name.empty()) files.push_back(table + name);
  return files;
}

void watch_signals(stop_state& stop, sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  {
    std::lock_guard<std::mutex> hold(stop.lock);
    stop.signal = sig;
  }
  end_every_process();
  stop.changed.notify_all();
}

// The capabilities the rows to run need, tried at once under the
// wrapper, with the one every row needs: that the tool runs our programs
// at all.
capability_finding try_all(table_run& run, std::map<std::string, capability_finding>& findings) {
  const options& o = run.o;
  capability_finding running;
  std::vector<pthread_t> trials;
  std::mutex found_lock;
  // A trial that gets no thread of its own runs here.
  auto start = [&](const std::function<void()>& trial) {
    pthread_t thread;
    if (start_thread(trial, thread))
      trials.push_back(thread);
    else
      trial();
  };
  if (!o.wrapper.empty() && !run.to_run.empty())
    start([&] { running = try_running(o.bin_dir, o.wrapper, o.timeout_scale, stderr_rule_of(o)); });
  for (const auto& [tag, rows] : run.needing)
    start([&, tag = tag] {
      capability_finding f =
          try_capability(*trial_for(tag), o.bin_dir, o.wrapper, o.timeout_scale, stderr_rule_of(o));
      std::lock_guard<std::mutex> hold(found_lock);
      findings[tag] = f;
    });
  for (pthread_t t : trials)
    pthread_join(t, nullptr);
  return running;
}

int usable_jobs(const options& o, size_t rows) {
  int jobs = o.jobs;
  if (jobs == 0) {
    cpu_set_t set;
    jobs = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  // A case holds twelve descriptors while it starts (six pipes); the
  // runner keeps a few of its own.
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) == 0 && files.rlim_cur != RLIM_INFINITY)
    jobs =
        static_cast<int>(std::min<rlim_t>(jobs, std::max<rlim_t>(1, (files.rlim_cur - 24) / 12)));
  return std::max(1, std::min(jobs, static_cast<int>(rows)));
}

void print_run_header(const table_run& run) {
  const options& o = run.o;
  if (!run.shard.half_set.empty()) {
    std::printf("note: %s\n", run.shard.half_set.c_str());
    std::fprintf(stderr, "known-answers: %s\n", run.shard.half_set.c_str());
  }
  if (run.shard.active())
    std::printf("shard %d/%d (from %s): %zu of the table's %zu rows\n", run.shard.index,
                run.shard.count, run.shard.from.c_str(), run.outcomes.size(), run.table.size());
  if (!o.wrapper.empty()) {
    std::string shown;
    for (const auto& w : o.wrapper)
      shown += (shown.empty() ? "" : " ") + shell_quoted(w);
    std::printf("wrapper: %s\n", shown.c_str());
  }
  if (!child_subreaper_available())
    std::printf(
        "note: this system has no child subreaper; a process that a case starts in a "
        "session of its own may outlive the case\n");
}

table_layout layout_of(const table_run& run) {
  table_layout layout;
  layout.compare_native = run.o.compare_native;
  for (const auto& oc : run.outcomes)
    if (oc.selected) layout.name_width = std::max(layout.name_width, code_points(oc.row.name));
  return layout;
}

void print_row(const table_run& run, const table_layout& layout, const case_outcome& oc) {
  if (!oc.selected) return;
  print_table_row(stdout, layout, oc);
  const outcome r = oc.v.result;
  if (run.o.verbose && (r == outcome::fail || r == outcome::timeout || r == outcome::unresolved))
    std::printf("    reproduce: %s\n", reproducer(oc).c_str());
}

// After a stop, every selected row that did not finish is recorded as
// not run, in every report alike; returns how many.
size_t settle_the_unfinished(table_run& run) {
  const std::string why = "not run: the run was stopped by " + signal_name(run.stopped_by);
  size_t not_run = 0;
  for (auto& oc : run.outcomes)
    if (oc.selected && !oc.finished) {
      oc.v = {outcome::unresolved, why, ""};
      oc.finished = true;
      ++not_run;
    }
  return not_run;
}

bool stop_signalled(table_run& run) {
  std::lock_guard<std::mutex> hold(run.stop.lock);
  return run.stop.signal != 0;
}

// Workers take the rows to run in order; `done` tells the printer which
// have ended. A case that a stop signal cut short is marked done, but its
// outcome is not finished. When no worker thread starts, the rows run
// here, one after another.
std::vector<pthread_t> start_workers(table_run& run, std::vector<bool>& done) {
  std::vector<pthread_t> workers;
  auto next = std::make_shared<size_t>(0);
  auto work = [&run, &done, next] {
    while (true) {
      size_t i;
      {
        std::lock_guard<std::mutex> hold(run.stop.lock);
        if (run.stop.signal || *next == run.to_run.size()) return;
        i = run.to_run[(*next)++];
      }
      run_case(run.outcomes[i], run.o);
      std::lock_guard<std::mutex> hold(run.stop.lock);
      done[i] = true;
      run.stop.changed.notify_all();
    }
  };
  for (int j = 0; j < run.jobs; ++j) {
    pthread_t thread;
    if (!start_thread(work, thread)) {
      std::fprintf(stderr, "known-answers: cannot start a thread (%s): %d of %d jobs run\n",
                   std::strerror(errno), std::max(1, j), run.jobs);
      break;
    }
    workers.push_back(thread);
  }
  if (workers.empty()) work();
  return workers;
}

}  // namespace

int settle_inputs(options& o) {
  const std::string prefix = own_prefix();
  if (o.bin_dir.empty()) o.bin_dir = prefix + "/libexec/jumpgate-suite";
  if (o.case_files.empty()) o.case_files = installed_case_files(prefix);
  if (o.case_files.empty()) {
    std::fprintf(stderr, "known-answers: no case file given, and none installed\n%s", usage_text);
    return 2;
  }
  if (!is_folder(o.bin_dir)) return refuse("bin dir " + o.bin_dir + " is not a folder");
  // Each case runs in a folder of its own made there, never in this one.
  const std::string scratch = temporary_base();
  if (!is_folder(scratch) || access(scratch.c_str(), W_OK | X_OK) != 0)
    return refuse("TMPDIR " + scratch +
                  " is not a folder this runner can write to: each case runs in a folder of its "
                  "own made there");
  o.bin_dir = absolute(o.bin_dir);
  // Cases run in folders of their own: a wrapper named by a relative path
  // is found from here.
  if (!o.wrapper.empty() && o.wrapper[0].find('/') != std::string::npos)
    o.wrapper[0] = anchored(o.wrapper[0]);
  if (!o.log_dir.empty()) {
    mkdir(o.log_dir.c_str(), 0777);
    if (!is_folder(o.log_dir) || access(o.log_dir.c_str(), W_OK) != 0)
      return refuse("cannot write to --log-dir " + o.log_dir);
    o.log_dir = absolute(o.log_dir);
  }
  if (!o.history_dir.empty()) {
    mkdir(o.history_dir.c_str(), 0777);
    if (!is_folder(o.history_dir) || access(o.history_dir.c_str(), W_OK) != 0)
      return refuse("cannot write to --history " + o.history_dir);
  }
  if (!o.wrapper.empty() && !is_executable(o.wrapper[0]))
    return refuse("wrapper " + o.wrapper[0] + " cannot be executed (" +
                  (o.wrapper[0].find('/') == std::string::npos ? "not found in PATH"
                                                               : "no such executable file") +
                  ")");
  return 0;
}

namespace {

// The reports go to files that are no input of the run, not to one file
// twice, and can be written: checked before anything runs.
bool outputs_usable(const options& o, std::string& error) {
  std::vector<named_input> inputs;
  for (const auto& f : o.case_files)
    inputs.push_back({f, "the case file"});
  for (const auto& f : o.expect_files)
    inputs.push_back({f, "the --expect file"});
  return outputs_usable({{o.json_path, "--json"}, {o.junit_path, "--junit"}}, inputs, error);
}

}  // namespace

bool load_table(table_run& run, std::string& error) {
  options& o = run.o;
  if (!choose_shard(o.shard_index, o.shard_index > 0 ? o.shard_count : o.shard_count_option,
                    run.shard, error))
    return false;
  if (run.shard.from == "TEST_TOTAL_SHARDS") follow_bazel(o.junit_path);
  if (!o.costs_path.empty() && !read_costs(o.costs_path, run.earlier_costs, error)) return false;
  std::ostringstream contents;
  for (const auto& path : o.case_files) {
    size_t before = run.table.size();
    if (!read_case_file(path, run.table, error)) return false;
    std::ifstream in(path, std::ios::binary);
    contents << in.rdbuf();
    if (run.table.size() == before) {
      error = path + ": no cases";
      return false;
    }
  }
  run.table_digest = sha256_hex(contents.str());
  for (const auto& path : o.expect_files)
    if (!read_expectations(path, run.expectations, error)) return false;
  return outputs_usable(o, error);
}

// The rows this run has: all of them, or its shard's.
std::vector<size_t> rows_of_this_run(const table_run& run, bool& any_selected) {
  std::vector<double> costs;
  std::vector<bool> selected;
  for (const auto& c : run.table) {
    selected.push_back(not_selected_because(c.name, c.tags, run.o).empty());
    costs.push_back(cost_of(c, run.earlier_costs, run.o.timeout_scale));
  }
  any_selected = std::find(selected.begin(), selected.end(), true) != selected.end();
  return rows_of_shard(run.shard, costs, selected);
}

bool plan_rows(table_run& run, std::string& error) {
  const options& o = run.o;
  bool any_selected = false;
  const std::vector<size_t> rows = rows_of_this_run(run, any_selected);
  run.outcomes.resize(rows.size());
  const std::vector<std::string> not_needed = built_without(o.bin_dir);
  for (size_t i = 0; i < rows.size(); ++i) {
    case_outcome& oc = run.outcomes[i];
    oc.row = run.table[rows[i]];
    oc.table_row = rows[i];
    place_out_dir(oc.row, o.bin_dir);
    const std::string program = o.bin_dir + "/" + oc.row.argv[0];
    oc.command = o.wrapper;
    oc.command.push_back(program);
    oc.command.insert(oc.command.end(), oc.row.argv.begin() + 1, oc.row.argv.end());
    if (const expectation* e = expectation_for(run.expectations, oc.row.name)) oc.expected = *e;
    if (decide_without_running(oc, o, program)) continue;
    run.to_run.push_back(i);
    if (o.wrapper.empty()) continue;  // natively every capability is there
    for (const auto& tag : oc.row.tags)
      if (trial_for(tag) &&
          std::find(not_needed.begin(), not_needed.end(), tag) == not_needed.end())
        run.needing[tag].push_back(i);
  }
  if (!any_selected) {
    error = "no case matches " + selection_shown(o);
    return false;
  }
  // An entry is stale when it names no row of the whole table, whatever
  // this run selects.
  for (const auto& e : run.expectations)
    if (std::none_of(run.table.begin(), run.table.end(),
                     [&](const auto& c) { return expectation_matches(e.pattern, c.name); }))
      run.stale.push_back(e);
  return true;
}

void watch_stop_signals(table_run& run) {
  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stop_signals, sig);
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  if (start_detached_thread([&run, stop_signals] { watch_signals(run.stop, stop_signals); }))
    return;
  // Without a watcher the signals keep their default: the runner dies of
  // one, and its cases with it.
  std::fprintf(stderr, "known-answers: cannot start a thread (%s): a stop reports nothing\n",
               std::strerror(errno));
  pthread_sigmask(SIG_UNBLOCK, &stop_signals, nullptr);
}

void try_capabilities(table_run& run) {
  print_run_header(run);
  std::map<std::string, capability_finding> findings;
  capability_finding running = try_all(run, findings);
  // Trials that a stop ended found nothing: their rows did not finish.
  if (stop_signalled(run)) return;
  // Where the tool does not run our programs, what the other trials found
  // says nothing either.
  if (!running.present()) {
    std::printf("capability to run our programs: %s\n", running.evidence.c_str());
    for (size_t i : run.to_run)
      settle(run.outcomes[i], outcome_for_rows(running), running.evidence);
    findings.clear();
  }
  for (const auto& [tag, f] : findings) {
    if (f.present()) continue;
    std::printf("capability %s: %s\n", tag.c_str(), f.evidence.c_str());
    for (size_t i : run.needing[tag])
      if (!run.outcomes[i].finished)
        settle(run.outcomes[i], outcome_for_rows(f), "needs " + tag + ": " + f.evidence);
  }
  if (!run.o.wrapper.empty() && !run.to_run.empty())
    run.capabilities = capabilities_json(running, findings, built_without(run.o.bin_dir));
  auto& rows = run.to_run;
  rows.erase(
      std::remove_if(rows.begin(), rows.end(), [&](size_t i) { return run.outcomes[i].finished; }),
      rows.end());
}

void run_rows(table_run& run) {
  run.jobs = usable_jobs(run.o, run.to_run.size());
  // What the run was, for the reports only: it costs a run of git and of
  // the wrapper's --version.
  if (!run.o.json_path.empty() || !run.o.junit_path.empty() || !run.o.history_dir.empty())
    run.meta = run_meta(run.o, run.jobs);
  const table_layout layout = layout_of(run);
  print_table_header(stdout, layout);

  // Cases run in parallel; rows are printed in table order as they finish.
  std::vector<bool> done(run.outcomes.size(), true);
  for (size_t i : run.to_run)
    done[i] = false;
  std::vector<pthread_t> workers = start_workers(run, done);
  // Printing stops at the first case that a stop signal cut short: it is
  // done, but its outcome is not finished.
  size_t printed = 0;
  for (; printed < run.outcomes.size(); ++printed) {
    std::unique_lock<std::mutex> hold(run.stop.lock);
    run.stop.changed.wait(hold, [&] { return done[printed] || run.stop.signal; });
    if (!done[printed] || !run.outcomes[printed].finished) break;
    hold.unlock();
    print_row(run, layout, run.outcomes[printed]);
  }
  for (pthread_t w : workers)
    pthread_join(w, nullptr);
  {
    std::lock_guard<std::mutex> hold(run.stop.lock);
    run.stopped_by = run.stop.signal;
  }
  if (run.stopped_by) {
    const size_t not_run = settle_the_unfinished(run);
    for (size_t i = printed; i < run.outcomes.size(); ++i)
      print_row(run, layout, run.outcomes[i]);
    std::printf("stopped by %s: %zu selected %s not finish (UNRESOLVED)\n",
                signal_name(run.stopped_by).c_str(), not_run,
                not_run == 1 ? "row did" : "rows did");
  }
}

namespace {

// The meta that run_meta wrote, for the JUnit suite.
junit_suite junit_suite_of(const table_run& run) {
  std::string wrapper;
  for (const auto& w : run.o.wrapper)
    wrapper += (wrapper.empty() ? "" : " ") + w;
  return {wrapper, run.meta["date"].get<std::string>(), run.meta["host"].get<std::string>()};
}

}  // namespace

void report_run(table_run& run) {
  const options& o = run.o;
  run_totals totals = count_results(run.outcomes);
  json stale = json::array();
  for (const auto& e : run.stale) {
    std::printf("stale expectation %s: '%s' names no case of the table: remove that line\n",
                where(e).c_str(), e.pattern.c_str());
    stale.push_back({{"pattern", e.pattern}, {"file", e.file}, {"line", e.line}});
  }
  run.meta["stale_expectations"] = stale;
  run.meta["table_digest"] = run.table_digest;
  run.meta["table_rows"] = run.table.size();
  run.meta["shard"] =
      run.shard.active()
          ? json{{"index", run.shard.index}, {"count", run.shard.count}, {"from", run.shard.from}}
          : json(nullptr);
  if (run.shard.active() && totals.ran() == 0 && totals.failures() == 0 &&
      totals.of(outcome::skipped) == totals.rows()) {
    std::printf("shard %d/%d has nothing to run here: its rows are all skipped\n", run.shard.index,
                run.shard.count);
    run.nothing_to_run = true;
  }
  print_failed_rows(stdout, run.outcomes);
  print_closing_line(stdout, totals);
  const run_figures figures = figures_of(run.outcomes);
  if (o.compare_native) print_figures(stdout, figures);
  const double mean = figures.geometric_mean_slowdown ? figures.geometric_mean_slowdown->value : 0;
  json counts = json::object();
  for (size_t i = 0; i < outcome_table.size(); ++i)
    counts[outcome_table[i].total_name] = totals.count[i];
  run.meta["totals"] = counts;
  run.meta["capabilities"] = run.capabilities;
  if (o.compare_native) {
    run.meta["slowdown_geometric_mean"] = mean > 0 ? json(mean) : json(nullptr);
    run.meta["figures"] = figures_json(figures);
  }
  run.meta["stopped_by"] = run.stopped_by ? json(signal_name(run.stopped_by)) : json(nullptr);
  std::string error;
  if (!o.json_path.empty() && !write_json(o.json_path, run.meta, run.outcomes, error)) {
    std::fprintf(stderr, "known-answers: %s\n", error.c_str());
    run.reports_written = false;
  }
  if (!o.junit_path.empty() &&
      !write_junit(o.junit_path, junit_suite_of(run), run.outcomes, error)) {
    std::fprintf(stderr, "known-answers: %s\n", error.c_str());
    run.reports_written = false;
  }
  if (!o.history_dir.empty()) {
    std::string kept, error;
    if (keep_in_history(o.history_dir, run.meta, run.outcomes, kept, error)) {
      print_since_previous(stdout, o.history_dir, kept);
    } else {
      std::fprintf(stderr, "known-answers: --history: %s\n", error.c_str());
      run.reports_written = false;
    }
  }
  const bool flushed = std::fflush(stdout) == 0;
  if (!flushed || std::ferror(stdout)) {
    std::fprintf(stderr, "known-answers: cannot write the table to standard output%s%s\n",
                 flushed ? "" : ": ", flushed ? "" : std::strerror(errno));
    run.table_lost = true;
  }
}

int run_status(const table_run& run) {
  remove_out_dir_links();
  if (run.stopped_by) {
    std::signal(run.stopped_by, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, run.stopped_by);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(run.stopped_by);
    return 128 + run.stopped_by;
  }
  if (!run.reports_written) return 2;
  if (run.table_lost) return 1;
  const options& o = run.o;
  bool failed = !run.stale.empty(), ran = false;
  for (const auto& oc : run.outcomes) {
    if (!oc.finished) continue;
    const outcome_traits& t = traits_of(oc.v.result);
    failed = failed || t.is_failure || (oc.selected && o.strict && t.fails_strict) ||
             (oc.selected && o.require_all && t.fails_require_all);
    ran = ran || traits_of(ran_as(oc)).counts_as_ran;
  }
  return failed || (!ran && !run.nothing_to_run) ? 1 : 0;
}
