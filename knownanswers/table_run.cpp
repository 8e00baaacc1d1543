/*
 * Takes a run from its options to its exit status, with one table_run passed from step to step.
 * The inputs are settled and loaded, each table row gets an outcome at the same index, and rows
 * that cannot or need not run are settled early. Worker threads run the rest while the calling
 * thread prints in table order, and the reports and the status are then made from the outcomes.
 * Stop signals must be blocked before the first thread starts, and the status comes last, since it
 * may end the process.
 */
#include "table_run.h"

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <fstream>
#include <glob.h>
#include <memory>
#include <sched.h>
#include <sstream>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

#include "capabilities.h"
#include "junit.h"
#include "process.h"
#include "report.h"
#include "sha256.h"
#include "verdict.h"

namespace {

int refuse(const std::string& error) {
  std::fprintf(stderr, "known-answers: %s\n", error.c_str());
  return 2;
}

bool has_tag(const known_answer_case& c, const std::string& tag) {
  return std::find(c.tags.begin(), c.tags.end(), tag) != c.tags.end();
}

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The installed layout: bin/known-answers beside libexec/jumpgate-suite
// (the programs) and share/jumpgate-suite/known-answers (the table).
std::string own_prefix() {
  char self[PATH_MAX];
  // readlink adds no terminating zero, so the string below is built from the length it returns.
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  std::string dir(self, n);
  dir = dir.substr(0, dir.rfind('/'));
  // For /usr/bin/known-answers this gives /usr/bin/.., which is /usr without having to take the
  // path apart further.
  return dir + "/..";
}

std::vector<std::string> installed_case_files(const std::string& prefix) {
  std::vector<std::string> files;
  glob_t found;
  std::string pattern = prefix + "/share/jumpgate-suite/known-answers/*.cases";
  // glob returns the paths sorted, so the installed files are read in a steady order, and the
  // table and its digest come out the same each time.
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i)
      files.push_back(found.gl_pathv[i]);
  globfree(&found);
  return files;
}

// An output file is tried before any case runs, so a bad path costs
// nothing.
bool writable(const std::string& path) {
  // There is no O_TRUNC, so an earlier report keeps its contents until the new one is written. A
  // file that did not exist is left behind empty.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Taken by value because sorting reorders it. An even count gives the mean of the middle two, so
// 1, 2, 4, 9 gives 3; no samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// A finished row's verdict, read against the expectation that lists it.
void finish(case_outcome& oc) {
  if (oc.expected) oc.v = against_expectation(oc.v, *oc.expected);
  oc.finished = true;
}

// Runs one selected row (repeat times; with compare_native alternately
// under the wrapper and natively) and fills in what happened.
void run_case(case_outcome& oc, const options& o) {
  const known_answer_case& c = oc.row;
  const double limit = c.timeout_seconds * o.timeout_scale;
  // plan_rows builds the command as the wrapper followed by the program and its arguments, so the
  // last argv.size() words are the native command. With a wrapper of 2 words and an argv of 3, it
  // starts at the third word of 5.
  std::vector<std::string> native(oc.command.end() - static_cast<std::ptrdiff_t>(c.argv.size()),
                                  oc.command.end());
  std::vector<double> wall, cpu, native_cpu;
  std::string native_problem;
  for (int r = 0; r < o.repeat; ++r) {
    process_result run = run_process(oc.command, c.stdin_bytes, limit, c.env);
    // Returning without finish leaves the row unfinished, which keeps a half-done case from being
    // printed or counted as a result.
    if (run.interrupted) return;  // not finished
    verdict v = judge(c, run, limit, o.ignore_stderr);
    // The first repeat fills in the outcome and a later one replaces it only when it did not pass.
    // The verdict and the kept output thus belong to the same process, and one bad repeat decides
    // the row.
    if (r == 0 || v.result != outcome::pass) {
      oc.v = v;
      oc.ran = run.started;
      oc.wait_status = run.wait_status;
      oc.stdout_head = run.stdout_bytes.substr(0, kept_output_bytes);
      oc.stderr_head = run.stderr_bytes.substr(0, kept_output_bytes);
    }
    if (!run.started) break;
    wall.push_back(run.wall_seconds);
    cpu.push_back(run.cpu_seconds);
    oc.max_rss_kib = std::max(oc.max_rss_kib, run.max_rss_kib);
    if (o.compare_native) {
      process_result n = run_process(native, c.stdin_bytes, limit, c.env);
      if (n.interrupted) return;
      verdict nv = judge(c, n, limit);
      // A native failure leaves the tool's verdict alone; the first one is kept and added to the
      // detail below.
      if (nv.result != outcome::pass && native_problem.empty())
        native_problem = "natively: " + std::string(outcome_word(nv.result)) + " " + nv.detail;
      if (n.started) native_cpu.push_back(n.cpu_seconds);
    }
    // Checked after the native run, so that the repeat that failed still has its native time
    // beside it.
    if (v.result != outcome::pass) break;
  }
  oc.wall_seconds = median(wall);
  oc.cpu_seconds = median(cpu);
  if (o.compare_native && !native_cpu.empty()) {
    oc.compared = true;
    oc.native_cpu_seconds = median(native_cpu);
    // Medians of 3.0 s under the tool and 1.5 s natively give a slowdown of 2. A native time of
    // zero leaves it at 0, for not known.
    if (oc.native_cpu_seconds > 0 && !cpu.empty())
      oc.slowdown = oc.cpu_seconds / oc.native_cpu_seconds;
  }
  // Has to come before finish, which hands the whole verdict, detail included, to the expectation.
  if (!native_problem.empty()) oc.v.detail += (oc.v.detail.empty() ? "" : "; ") + native_problem;
  finish(oc);
}

void settle(case_outcome& oc, outcome result, const std::string& detail) {
  oc.v = {result, detail};
  finish(oc);
}

// Settles a row that is not to run at all (outside the filters, skipped,
// its program missing); false when it is to run.
bool decide_without_running(case_outcome& oc, const options& o, const std::string& program) {
  const known_answer_case& c = oc.row;
  auto decided = [&](outcome result, const std::string& detail) {
    settle(oc, result, detail);
    return true;
  };
  // The order of the checks decides which reason is shown. A row outside the selection is settled
  // first and is the one kind marked as not selected; a row skipped for its tag or for being heavy
  // still counts as selected.
  const std::string unselected = not_selected_because(c.name, c.tags, o);
  oc.selected = unselected.empty();
  if (!oc.selected) return decided(outcome::skipped, unselected);
  for (const auto& [tag, reason] : o.skipped_tags)
    if (has_tag(c, tag)) return decided(outcome::skipped, "tag " + tag + (": " + reason));
  if (!o.wrapper.empty() && !o.heavy && has_tag(c, "heavy"))
    return decided(outcome::skipped, "heavy: runs natively only (--heavy runs it under a wrapper)");
  // Tells a missing program from one that exists but lacks execute permission.
  if (!is_executable(program))
    return decided(outcome::unresolved, access(program.c_str(), F_OK) == 0
                                            ? "program " + program + " is not executable"
                                            : "no program " + program);
  return false;
}

void watch_signals(stop_state& stop, sigset_t set) {
  int sig = 0;
  // sigwait gives a non-zero result on an error, and the wait is then simply begun again.
  while (sigwait(&set, &sig) != 0) {
  }
  {
    std::lock_guard<std::mutex> hold(stop.lock);
    stop.signal = sig;
  }
  // The signal is recorded first, so a worker whose process ends here finds it set and takes no
  // further row. The notification then wakes the printer, which may be waiting for a row that will
  // not finish.
  end_every_process();
  stop.changed.notify_all();
}

// The capabilities the rows to run need, probed at once under the
// wrapper, with the one every row needs: that the tool runs our programs
// at all.
capability_finding probe_all(table_run& run, std::map<std::string, capability_finding>& findings) {
  const options& o = run.o;
  // Written by one probe thread and read only after the joins, so it needs no lock, unlike the map
  // that the other probes share. Without a wrapper, or with no row to run, it is returned as
  // default-constructed.
  capability_finding running;
  std::vector<std::thread> probes;
  std::mutex found_lock;
  if (!o.wrapper.empty() && !run.to_run.empty())
    probes.emplace_back(
        [&] { running = probe_running(o.bin_dir, o.wrapper, o.timeout_scale, o.ignore_stderr); });
  for (const auto& [tag, rows] : run.needing)
    probes.emplace_back([&, tag = tag] {
      // The probe runs outside the lock, which is held just to store the finding; otherwise the
      // probes would wait for one another.
      capability_finding f =
          probe_capability(*probe_for(tag), o.bin_dir, o.wrapper, o.timeout_scale, o.ignore_stderr);
      std::lock_guard<std::mutex> hold(found_lock);
      findings[tag] = f;
    });
  for (auto& t : probes)
    t.join();
  return running;
}

int usable_jobs(const options& o, size_t rows) {
  int jobs = o.jobs;
  if (jobs == 0) {
    cpu_set_t set;
    // Counts the CPUs this process may run on, which can be fewer than the machine has, as under
    // taskset or in a container with a CPU set.
    jobs = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  // With 16 jobs and 3 rows there are 3 workers. With no rows there is still one, which finds
  // nothing to take and ends.
  return std::max(1, std::min(jobs, static_cast<int>(rows)));
}

void print_run_header(const table_run& run) {
  const options& o = run.o;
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
  // The condition has to match the one in print_row, so that the width is taken over just the rows
  // that get printed.
  for (const auto& oc : run.outcomes)
    if (oc.selected || run.o.verbose)
      layout.name_width = std::max(layout.name_width, oc.row.name.size());
  return layout;
}

void print_row(const table_run& run, const table_layout& layout, const case_outcome& oc) {
  if (!oc.selected && !run.o.verbose) return;
  print_table_row(stdout, layout, oc);
  const outcome r = oc.v.result;
  if (run.o.verbose && (r == outcome::fail || r == outcome::timeout || r == outcome::unresolved))
    std::printf("    reproduce: %s\n", reproducer(oc).c_str());
}

// Workers take the rows to run in order; `done` tells the printer which
// have ended (a case the stop ended is done but not finished).
std::vector<std::thread> start_workers(table_run& run, std::vector<bool>& done) {
  std::vector<std::thread> workers;
  workers.reserve(run.jobs);
  // Shared ownership, because the counter is used by the threads after this function has returned.
  // The run and `done` are captured by reference instead, so the caller must join the workers
  // before either goes away.
  auto next = std::make_shared<size_t>(0);
  for (int j = 0; j < run.jobs; ++j)
    workers.emplace_back([&run, &done, next] {
      while (true) {
        size_t i;
        {
          std::lock_guard<std::mutex> hold(run.stop.lock);
          // The stop and the next row are looked at under one lock, so no row is handed out twice
          // or after a stop was recorded.
          if (run.stop.signal || *next == run.to_run.size()) return;
          i = run.to_run[(*next)++];
        }
        // Runs without the lock: each index is handed to one worker, and the printer reads an
        // outcome only once it is marked done.
        run_case(run.outcomes[i], run.o);
        std::lock_guard<std::mutex> hold(run.stop.lock);
        // A vector<bool> packs its elements into shared words, so even writes to different rows
        // need the lock.
        done[i] = true;
        run.stop.changed.notify_all();
      }
    });
  return workers;
}

}  // namespace

// Fills in what the command line left out and checks the rest, returning 0 to go on or 2 after
// printing why not. Nothing has been read or started by then.
int settle_inputs(options& o) {
  const std::string prefix = own_prefix();
  if (o.bin_dir.empty()) o.bin_dir = prefix + "/libexec/jumpgate-suite";
  if (o.case_files.empty()) o.case_files = installed_case_files(prefix);
  if (o.case_files.empty()) {
    std::fprintf(stderr, "known-answers: no case file given, and none installed\n%s", usage_text);
    return 2;
  }
  if (!is_folder(o.bin_dir)) return refuse("bin dir " + o.bin_dir + " is not a folder");
  // An absolute path still finds the programs when a case has another current folder.
  o.bin_dir = absolute(o.bin_dir);
  if (!o.wrapper.empty() && !is_executable(o.wrapper[0]))
    return refuse("wrapper " + o.wrapper[0] + " cannot be executed (" +
                  (o.wrapper[0].find('/') == std::string::npos ? "not found in PATH"
                                                               : "no such executable file") +
                  ")");
  return 0;
}

bool load_table(table_run& run, std::string& error) {
  const options& o = run.o;
  std::ostringstream contents;
  for (const auto& path : o.case_files) {
    if (is_folder(path)) {
      error = path + ": a folder, not a case file";
      return false;
    }
    // The table grows from file to file, so a file without cases shows only by the size before and
    // after it.
    size_t before = run.table.size();
    if (!read_case_file(path, run.table, error)) return false;
    // The file is read again as raw bytes for the digest. It covers the files in the order given,
    // so a changed comment or another order gives another digest even where the cases are equal.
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
  for (const auto& [path, flag] : {std::pair{o.json_path, "--json"}, {o.junit_path, "--junit"}})
    if (!path.empty() && !writable(path)) {
      error = std::string("cannot write ") + flag + " file " + path + ": " + std::strerror(errno);
      return false;
    }
  return true;
}

bool plan_rows(table_run& run, std::string& error) {
  const options& o = run.o;
  // Sized once, with each outcome at its table row's index. The indexes in to_run and needing
  // depend on this, and so do the references the workers hold.
  run.outcomes.resize(run.table.size());
  bool any_selected = false;
  const std::vector<std::string> not_needed = built_without(o.bin_dir);
  for (size_t i = 0; i < run.table.size(); ++i) {
    case_outcome& oc = run.outcomes[i];
    oc.row = run.table[i];
    // Expanded before the command is put together, since the command copies the arguments.
    expand_out_dir(oc.row, o.bin_dir);
    const std::string program = o.bin_dir + "/" + oc.row.argv[0];
    oc.command = o.wrapper;
    oc.command.push_back(program);
    oc.command.insert(oc.command.end(), oc.row.argv.begin() + 1, oc.row.argv.end());
    if (const expectation* e = expectation_for(run.expectations, oc.row.name)) oc.expected = *e;
    // Called before `selected` is read, because this call is what sets it.
    bool settled = decide_without_running(oc, o, program);
    any_selected = any_selected || oc.selected;
    if (settled) continue;
    run.to_run.push_back(i);
    if (o.wrapper.empty()) continue;  // natively every capability is there
    // Collects, for each tag that has a probe, the rows waiting on it. Tags the programs were
    // built without are left out, so they are not probed and cannot hold a row back.
    for (const auto& tag : oc.row.tags)
      if (probe_for(tag) &&
          std::find(not_needed.begin(), not_needed.end(), tag) == not_needed.end())
        run.needing[tag].push_back(i);
  }
  // Rows that were selected but then skipped or unresolved count here, so this error means that
  // the filters matched nothing.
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
  // Threads inherit the mask of the thread that starts them. Blocking here, before probes and
  // workers exist, leaves these signals to the sigwait of the watcher; a thread started earlier
  // could still be ended by one.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  // Detached because a run without a signal never wakes it. It holds a reference to the stop
  // state, so the run must live as long as the watcher may.
  std::thread(watch_signals, std::ref(run.stop), stop_signals).detach();
}

void probe_capabilities(table_run& run) {
  print_run_header(run);
  std::map<std::string, capability_finding> findings;
  capability_finding running = probe_all(run, findings);
  // Where the tool does not run our programs, what the other probes found
  // says nothing either.
  if (!running.present()) {
    std::printf("capability to run our programs: %s\n", running.evidence.c_str());
    for (size_t i : run.to_run)
      settle(run.outcomes[i], outcome_for_rows(running), running.evidence);
    // Also keeps the loop below from printing a line for each capability that seemed absent just
    // because no program runs.
    findings.clear();
  }
  for (const auto& [tag, f] : findings) {
    if (f.present()) continue;
    std::printf("capability %s: %s\n", tag.c_str(), f.evidence.c_str());
    // A row may need several absent capabilities. The map is sorted by tag, so the first tag in
    // that order gives the reason and the later ones pass the row by.
    for (size_t i : run.needing[tag])
      if (!run.outcomes[i].finished)
        settle(run.outcomes[i], outcome_for_rows(f), "needs " + tag + ": " + f.evidence);
  }
  if (!run.o.wrapper.empty() && !run.to_run.empty())
    run.capabilities = capabilities_json(running, findings, built_without(run.o.bin_dir));
  auto& rows = run.to_run;
  // What is left are the rows to hand to workers, still in table order.
  rows.erase(std::remove_if(rows.begin(), rows.end(),
                            [&](size_t i) { return run.outcomes[i].finished; }),
             rows.end());
}

void run_rows(table_run& run) {
  run.jobs = usable_jobs(run.o, run.to_run.size());
  // What the run was, for the reports only: it costs a run of git and of
  // the wrapper's --version.
  if (!run.o.json_path.empty() || !run.o.junit_path.empty()) run.meta = run_meta(run.o, run.jobs);
  const table_layout layout = layout_of(run);
  print_table_header(stdout, layout);

  // Cases run in parallel; rows are printed in table order as they finish.
  std::vector<bool> done(run.outcomes.size(), true);
  for (size_t i : run.to_run)
    done[i] = false;
  std::vector<std::thread> workers = start_workers(run, done);
  // A case the stop ended is done but not finished: printing stops there.
  size_t printed = 0;
  for (; printed < run.outcomes.size(); ++printed) {
    std::unique_lock<std::mutex> hold(run.stop.lock);
    // The stop is part of the condition because rows that were not handed out will never be done.
    // Reading `done` and `finished` under the lock also makes the worker's writes visible here.
    run.stop.changed.wait(hold, [&] { return done[printed] || run.stop.signal; });
    if (!done[printed] || !run.outcomes[printed].finished) break;
    // Released before printing, so that slow output does not hold up the workers.
    hold.unlock();
    print_row(run, layout, run.outcomes[printed]);
  }
  // Joined before the outcomes are read again: after a stop, workers may still be finishing rows
  // beyond the last one printed.
  for (auto& w : workers)
    w.join();
  {
    std::lock_guard<std::mutex> hold(run.stop.lock);
    run.stopped_by = run.stop.signal;
  }
  if (run.stopped_by) {
    // What finished from there on is still reported.
    for (size_t i = printed; i < run.outcomes.size(); ++i)
      if (run.outcomes[i].finished) print_row(run, layout, run.outcomes[i]);
    std::printf("stopped by %s; unfinished cases are not reported\n",
                signal_name(run.stopped_by).c_str());
  }
}

// Adds the results to the run's description before either file is written, so both reports get the
// same facts. The closing lines are printed whether or not a file was asked for.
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
  print_closing_line(stdout, totals);
  double mean = geometric_mean_slowdown(run.outcomes);
  if (o.compare_native)
    std::printf("slowdown (CPU time under the tool / natively), geometric mean: %.2fx\n", mean);
  json counts = json::object();
  for (size_t i = 0; i < outcome_table.size(); ++i)
    counts[outcome_table[i].total_name] = totals.count[i];
  run.meta["totals"] = counts;
  run.meta["capabilities"] = run.capabilities;
  // A mean of 0 stands for no known slowdown and is written as null, so that a reader does not
  // take it for a measurement.
  if (o.compare_native) run.meta["slowdown_geometric_mean"] = mean > 0 ? json(mean) : json(nullptr);
  run.meta["stopped_by"] = run.stopped_by ? json(signal_name(run.stopped_by)) : json(nullptr);
  if (!o.json_path.empty() && !write_json(o.json_path, run.meta, run.outcomes)) {
    std::fprintf(stderr, "known-answers: cannot write %s\n", o.json_path.c_str());
    // Only noted here, so that the other report is still tried; run_status turns it into status 2.
    run.reports_written = false;
  }
  if (!o.junit_path.empty() && !write_junit(o.junit_path, run.meta, run.outcomes)) {
    std::fprintf(stderr, "known-answers: cannot write %s\n", o.junit_path.c_str());
    run.reports_written = false;
  }
  // run_status may end the process by a signal, which would lose whatever stdio still holds.
  std::fflush(stdout);
}

int run_status(const table_run& run) {
  if (run.stopped_by) {
    // The process ends by the signal itself, so that a calling shell sees a run that was
    // interrupted and not one that merely failed. That takes the default action and an unblocked
    // signal, as watch_stop_signals blocked it.
    std::signal(run.stopped_by, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, run.stopped_by);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(run.stopped_by);
    // Reached only if the signal did not end the process; SIGINT, number 2, gives the usual 130.
    return 128 + run.stopped_by;
  }
  if (!run.reports_written) return 2;
  const options& o = run.o;
  // A stale expectation fails the run by itself. So does a run in which no row counts as ran,
  // since skipping everything proves nothing.
  bool failed = !run.stale.empty(), ran = false;
  for (const auto& oc : run.outcomes) {
    if (!oc.finished) continue;
    const outcome_traits& t = traits_of(oc.v.result);
    // The strict and require-all rules look at selected rows only; otherwise each row left out by
    // a filter could fail the run as skipped.
    failed = failed || t.is_failure || (oc.selected && o.strict && t.fails_strict) ||
             (oc.selected && o.require_all && t.fails_require_all);
    // An expected failure is looked up by the word it was listed with, so a row expected to be
    // UNSUPPORTED does not pass for one that ran.
    ran = ran || traits_of(ran_as(oc)).counts_as_ran;
  }
  return failed || !ran ? 1 : 0;
}
