// known-answers: runs the known-answer table, natively or under a wrapper.
#include <algorithm>
#include <climits>
#include <condition_variable>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <glob.h>
#include <map>
#include <mutex>
#include <sched.h>
#include <set>
#include <string>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>
#include <vector>

#include "capabilities.h"
#include "case_table.h"
#include "compare.h"
#include "json_report.h"
#include "junit.h"
#include "options.h"
#include "process.h"
#include "report.h"
#include "results.h"
#include "verdict.h"

namespace {

// For a command line that cannot be understood: the usage text follows the error. Where the
// command line is fine but the run cannot start, refuse gives the error alone. Both return 2,
// which keeps them apart from the 1 of a run with failures.
int bad_usage(const std::string& error) {
  std::fprintf(stderr, "known-answers: %s\n%s", error.c_str(), usage_text);
  return 2;
}

int refuse(const std::string& error) {
  std::fprintf(stderr, "known-answers: %s\n", error.c_str());
  return 2;
}

bool has_tag(const known_answer_case& c, const std::string& tag) {
  return std::find(c.tags.begin(), c.tags.end(), tag) != c.tags.end();
}

// A path that realpath cannot resolve comes back as it was given.
std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// The installed layout: bin/known-answers beside libexec/jumpgate-suite
// (the programs) and share/jumpgate-suite/known-answers (the table).
std::string own_prefix() {
  char self[PATH_MAX];
  ssize_t n = readlink("/proc/self/exe", self, sizeof self - 1);
  if (n <= 0) return "";
  // readlink writes no terminating zero, so the length it returned sets the end of the string.
  std::string dir(self, n);
  dir = dir.substr(0, dir.rfind('/'));
  return dir + "/..";
}

std::vector<std::string> installed_case_files(const std::string& prefix) {
  std::vector<std::string> files;
  glob_t found;
  std::string pattern = prefix + "/share/jumpgate-suite/known-answers/*.cases";
  if (glob(pattern.c_str(), 0, nullptr, &found) == 0)
    for (size_t i = 0; i < found.gl_pathc; ++i)
      files.push_back(found.gl_pathv[i]);
  globfree(&found);
  return files;
}

// An output file is tried before any case runs, so a bad path costs
// nothing.
bool writable(const std::string& path) {
  // There is no O_TRUNC, so an earlier report keeps its content until the new one is written; a
  // file that did not exist is left behind empty.
  int fd = open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return false;
  close(fd);
  return true;
}

// Takes a copy because it sorts. 4, 1, 3, 2 gives 2.5, and no samples give 0.
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// Runs one selected row (repeat times; with compare_native alternately
// under the wrapper and natively) and fills in what happened.
void run_case(case_outcome& oc, const options& o) {
  const known_answer_case& c = oc.row;
  const double limit = c.timeout_seconds * o.timeout_scale;
  // run_table builds the command as wrapper, program, arguments, so its last argv.size() words are
  // the native command. With a wrapper of two words and an argv of three, the last three of five
  // are kept.
  std::vector<std::string> native(oc.command.end() - c.argv.size(), oc.command.end());
  std::vector<double> wall, cpu, native_cpu;
  std::string native_problem;
  for (int r = 0; r < o.repeat; ++r) {
    process_result run = run_process(oc.command, c.stdin_bytes, limit, c.env);
    // Leaving finished unset is what keeps an interrupted row out of the printed table.
    if (run.interrupted) return;  // not finished
    verdict v = judge(c, run, limit, o.ignore_stderr);
    // The first repeat is recorded, then replaced only by one that did not pass. As the loop ends
    // at such a repeat, the row shows its first failure, or repeat 0 when all passed.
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
      // A native problem never changes the row's result; the first one is only added to its detail
      // at the end.
      if (nv.result != outcome::pass && native_problem.empty())
        native_problem = "natively: " + std::string(outcome_word(nv.result)) + " " + nv.detail;
      if (n.started) native_cpu.push_back(n.cpu_seconds);
    }
    // Comes after the native run, so that the repeat that failed has its native counterpart too.
    if (v.result != outcome::pass) break;
  }
  oc.wall_seconds = median(wall);
  oc.cpu_seconds = median(cpu);
  if (o.compare_native && !native_cpu.empty()) {
    // compared says that native times exist. The slowdown is set only where the native median is
    // above 0, as it is the divisor: 0.6 s against 0.2 s gives 3.
    oc.compared = true;
    oc.native_cpu_seconds = median(native_cpu);
    if (oc.native_cpu_seconds > 0 && !cpu.empty())
      oc.slowdown = oc.cpu_seconds / oc.native_cpu_seconds;
  }
  if (!native_problem.empty()) oc.v.detail += (oc.v.detail.empty() ? "" : "; ") + native_problem;
  oc.finished = true;
}

// Settles a row that is not to run at all (outside the filters, skipped,
// its program missing); false when it is to run.
bool decide_without_running(case_outcome& oc, const options& o, const std::string& program) {
  // The first reason that applies is the one reported, so a row outside the filters says that even
  // when its program is missing too.
  const known_answer_case& c = oc.row;
  auto decided = [&](outcome result, const std::string& detail) {
    oc.v = {result, detail};
    oc.finished = true;
    return true;
  };
  if (!oc.selected) return decided(outcome::skipped, "not selected by --filter");
  for (const auto& [tag, reason] : o.skipped_tags)
    if (has_tag(c, tag)) return decided(outcome::skipped, "tag " + tag + ": " + reason);
  if (!o.wrapper.empty() && !o.heavy && has_tag(c, "heavy"))
    return decided(outcome::skipped, "heavy: runs natively only (--heavy runs it under a wrapper)");
  // Unresolved rather than skipped, so that a missing program makes the whole run end with status
  // 1.
  if (!is_executable(program))
    return decided(outcome::unresolved, access(program.c_str(), F_OK) == 0
                                            ? "program " + program + " is not executable"
                                            : "no program " + program);
  return false;
}

// Ctrl-C, SIGTERM and SIGHUP: every running case is ended, what finished
// is reported, and the runner then dies of the same signal.
struct stop_state {
  // The lock guards more than signal: run_table's workers also use it for the next row to take and
  // the done flags, and one condition variable announces both kinds of change.
  std::mutex lock;
  std::condition_variable changed;
  int signal = 0;
};

// Handles one signal and then ends. The set is taken by value because the thread is detached.
void watch_signals(stop_state& stop, sigset_t set) {
  int sig = 0;
  while (sigwait(&set, &sig) != 0) {
  }
  {
    // The signal is recorded before the processes are ended, so a worker whose case is cut short
    // finds it set and takes no further row.
    std::lock_guard<std::mutex> hold(stop.lock);
    stop.signal = sig;
  }
  end_every_process();
  stop.changed.notify_all();
}

// Descriptors 0 to 2 open, so that pipes never take their numbers.
void keep_standard_descriptors() {
  // open returns the lowest free number, so going upwards makes each closed descriptor be filled
  // by its own replacement.
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// Goes through fixed stages: check the inputs, settle the rows that need no run, probe the
// wrapper, run the rest in parallel, then print and write the reports. Defaults are stored back
// into the options, so later stages see the values in use.
int run_table(options& o) {
  const std::string prefix = own_prefix();
  if (o.bin_dir.empty()) o.bin_dir = prefix + "/libexec/jumpgate-suite";
  if (o.case_files.empty()) o.case_files = installed_case_files(prefix);
  if (o.case_files.empty()) return bad_usage("no case file given, and none installed");
  struct stat st;
  if (stat(o.bin_dir.c_str(), &st) != 0 || !S_ISDIR(st.st_mode))
    return refuse("bin dir " + o.bin_dir + " is not a folder");
  o.bin_dir = absolute(o.bin_dir);
  if (!o.wrapper.empty() && !is_executable(o.wrapper[0]))
    return refuse("wrapper " + o.wrapper[0] + " cannot be executed (" +
                  (o.wrapper[0].find('/') == std::string::npos ? "not found in PATH"
                                                               : "no such executable file") +
                  ")");

  std::vector<known_answer_case> all;
  for (const auto& path : o.case_files) {
    struct stat file;
    if (stat(path.c_str(), &file) == 0 && S_ISDIR(file.st_mode))
      return refuse(path + ": a folder, not a case file");
    // The size before reading shows whether this file added any rows, since all files go into the
    // same vector.
    size_t before = all.size();
    std::string error;
    if (!read_case_file(path, all, error)) return refuse(error);
    if (all.size() == before) return refuse(path + ": no cases");
  }
  for (const auto& [path, flag] : {std::pair{o.json_path, "--json"}, {o.junit_path, "--junit"}})
    if (!path.empty() && !writable(path))
      return refuse(std::string("cannot write ") + flag + " file " + path + ": " +
                    std::strerror(errno));

  // Sized once and never resized, so workers can hold references to their elements while others
  // run.
  std::vector<case_outcome> outcomes(all.size());
  bool any_selected = false;
  std::vector<size_t> to_run;
  std::map<std::string, std::vector<size_t>> needing;  // capability tag -> rows
  const std::vector<std::string> not_needed = built_without(o.bin_dir);
  for (size_t i = 0; i < all.size(); ++i) {
    case_outcome& oc = outcomes[i];
    oc.row = all[i];
    expand_out_dir(oc.row, o.bin_dir);
    const std::string program = o.bin_dir + "/" + oc.row.argv[0];
    oc.command = o.wrapper;
    oc.command.push_back(program);
    oc.command.insert(oc.command.end(), oc.row.argv.begin() + 1, oc.row.argv.end());
    oc.selected = selected(oc.row.name, o.filters);
    any_selected = any_selected || oc.selected;
    // The command is built before this, so rows settled without running carry one as well.
    if (decide_without_running(oc, o, program)) continue;
    to_run.push_back(i);
    if (o.wrapper.empty()) continue;  // natively every capability is there
    // A row with two capability tags is listed under both. Tags that name no capability, or one
    // the build states it lacks, ask for no probe.
    for (const auto& tag : oc.row.tags)
      if (probe_for(tag) &&
          std::find(not_needed.begin(), not_needed.end(), tag) == not_needed.end())
        needing[tag].push_back(i);
  }
  if (!any_selected) {
    std::string shown;
    for (const auto& f : o.filters)
      shown += " '" + f + "'";
    return refuse("no case matches --filter" + shown);
  }

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    sigaddset(&stop_signals, sig);
  // Threads inherit the mask of the one that starts them, so blocking must come before the first
  // thread. Otherwise a signal could end the runner in a worker instead of reaching sigwait.
  pthread_sigmask(SIG_BLOCK, &stop_signals, nullptr);
  stop_state stop;
  // Detached because without a signal it waits in sigwait for good, and a join would never return.
  std::thread(watch_signals, std::ref(stop), stop_signals).detach();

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

  // Capabilities the selected rows need, probed at once under the wrapper,
  // with the one every row needs: that the tool runs our programs at all.
  std::map<std::string, capability_finding> findings;
  capability_finding running;
  // Natively the running probe is not started, and this value lets the rows through.
  running.present = true;
  {
    std::vector<std::thread> probes;
    std::mutex found_lock;
    if (!o.wrapper.empty() && !to_run.empty())
      probes.emplace_back(
          [&] { running = probe_running(o.bin_dir, o.wrapper, o.timeout_scale, o.ignore_stderr); });
    for (const auto& [tag, rows] : needing)
      probes.emplace_back([&, tag = tag] {
        capability_finding f = probe_capability(*probe_for(tag), o.bin_dir, o.wrapper,
                                                o.timeout_scale, o.ignore_stderr);
        // The probe itself runs outside the lock, so probes overlap; only the insertion into the
        // shared map is serialised.
        std::lock_guard<std::mutex> hold(found_lock);
        findings[tag] = f;
      });
    for (auto& t : probes)
      t.join();
  }
  // Where it does not, what the other probes found says nothing either.
  if (!running.present) {
    std::printf("capability to run our programs: %s\n", running.evidence.c_str());
    for (size_t i : to_run) {
      // Unsupported when the probe ran and gave something else, unresolved when it could not be
      // run.
      outcomes[i].v = {running.probed ? outcome::unsupported : outcome::unresolved,
                       running.evidence};
      outcomes[i].finished = true;
    }
    findings.clear();
  }
  for (const auto& [tag, f] : findings) {
    if (f.present) continue;
    std::printf("capability %s: %s\n", tag.c_str(), f.evidence.c_str());
    for (size_t i : needing[tag]) {
      case_outcome& oc = outcomes[i];
      // A row lacking two capabilities keeps the evidence of the first, in the map's order of
      // tags.
      if (oc.finished) continue;
      oc.v = {f.probed ? outcome::unsupported : outcome::unresolved,
              "needs " + tag + ": " + f.evidence};
      oc.finished = true;
    }
  }
  to_run.erase(
      std::remove_if(to_run.begin(), to_run.end(), [&](size_t i) { return outcomes[i].finished; }),
      to_run.end());

  int jobs = o.jobs;
  if (jobs == 0) {
    cpu_set_t set;
    // Counts the CPUs this process may use, which can be fewer than the machine has.
    jobs = sched_getaffinity(0, sizeof set, &set) == 0 ? CPU_COUNT(&set) : 1;
  }
  // Eight CPUs and three rows give three jobs. With no rows there is still one, whose worker
  // returns at once.
  jobs = std::max(1, std::min(jobs, static_cast<int>(to_run.size())));
  // What the run was, for the reports only: it costs a run of git and of
  // the wrapper's --version.
  const bool reporting = !o.json_path.empty() || !o.junit_path.empty();
  json meta = reporting ? run_meta(o, jobs) : json::object();

  table_layout layout;
  layout.compare_native = o.compare_native;
  for (const auto& oc : outcomes)
    if (oc.selected || o.verbose)
      layout.name_width = std::max(layout.name_width, oc.row.name.size());
  print_table_header(stdout, layout);

  // Cases run in parallel; rows are printed in table order as they finish.
  std::vector<bool> done(outcomes.size(), true);
  // Rows already settled stay marked as done, so printing never waits for them.
  for (size_t i : to_run)
    done[i] = false;
  size_t next = 0;
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j)
    workers.emplace_back([&] {
      while (true) {
        size_t i;
        {
          // Each index is handed out once under the lock, so run_case can then write its outcome
          // without holding it.
          std::lock_guard<std::mutex> hold(stop.lock);
          if (stop.signal || next == to_run.size()) return;
          i = to_run[next++];
        }
        run_case(outcomes[i], o);
        // Setting done under the lock makes the finished outcome visible to the printing thread.
        // It is needed even for different rows, as vector<bool> packs several flags into one word.
        std::lock_guard<std::mutex> hold(stop.lock);
        done[i] = true;
        stop.changed.notify_all();
      }
    });
  auto print_row = [&](const case_outcome& oc) {
    if (!oc.selected && !o.verbose) return;
    print_table_row(stdout, layout, oc);
    if (o.verbose && (oc.v.result == outcome::fail || oc.v.result == outcome::unresolved))
      std::printf("    reproduce: %s\n", reproducer(oc).c_str());
  };
  // A case the stop ended is done but not finished: printing stops there.
  size_t printed = 0;
  for (; printed < outcomes.size(); ++printed) {
    std::unique_lock<std::mutex> hold(stop.lock);
    // If the third row finishes first it waits here until the two before it are printed. A stop
    // signal wakes the wait too, since rows not yet started will never be done.
    stop.changed.wait(hold, [&] { return done[printed] || stop.signal; });
    if (!done[printed] || !outcomes[printed].finished) break;
    // Released before printing, so slow output does not hold up the workers.
    hold.unlock();
    print_row(outcomes[printed]);
  }
  for (auto& w : workers)
    w.join();
  int stopped_by = 0;
  {
    // Read once and kept, so a signal that comes later cannot make the reports and the exit status
    // disagree.
    std::lock_guard<std::mutex> hold(stop.lock);
    stopped_by = stop.signal;
  }
  if (stopped_by) {
    // What finished from there on is still reported.
    for (size_t i = printed; i < outcomes.size(); ++i)
      if (outcomes[i].finished) print_row(outcomes[i]);
    std::printf("stopped by %s; unfinished cases are not reported\n",
                signal_name(stopped_by).c_str());
  }

  run_totals totals = count_results(outcomes);
  print_closing_line(stdout, totals);
  double mean = geometric_mean_slowdown(outcomes);
  if (o.compare_native)
    std::printf("slowdown (CPU time under the tool / natively), geometric mean: %.2fx\n", mean);
  meta["totals"] = {{"passed", totals.passed},
                    {"failed", totals.failed},
                    {"unsupported", totals.unsupported},
                    {"skipped", totals.skipped},
                    {"unresolved", totals.unresolved}};
  // Null stands for a mean that could not be formed, so a reader does not take 0 for a measured
  // ratio.
  if (o.compare_native) meta["slowdown_geometric_mean"] = mean > 0 ? json(mean) : json(nullptr);
  meta["stopped_by"] = stopped_by ? json(signal_name(stopped_by)) : json(nullptr);
  int status = 0;
  if (!o.json_path.empty() && !write_json(o.json_path, meta, outcomes)) {
    std::fprintf(stderr, "known-answers: cannot write %s\n", o.json_path.c_str());
    // Remembered rather than returned, so the JUnit file is still tried when the JSON one fails.
    status = 2;
  }
  if (!o.junit_path.empty() && !write_junit(o.junit_path, meta, outcomes)) {
    std::fprintf(stderr, "known-answers: cannot write %s\n", o.junit_path.c_str());
    status = 2;
  }
  // Death by a signal does not flush stdio, so the table would lose its tail if output is
  // buffered.
  std::fflush(stdout);
  if (stopped_by) {
    // The signal is still blocked here. With the default action restored and the block lifted,
    // raise ends the process, and the parent sees the signal itself. The return value is the
    // fallback: 130 for SIGINT.
    std::signal(stopped_by, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, stopped_by);
    pthread_sigmask(SIG_UNBLOCK, &just, nullptr);
    raise(stopped_by);
    return 128 + stopped_by;
  }
  // A report that could not be written outranks failed cases: 2 is returned even where the rows
  // alone would give 1.
  if (status) return status;
  // Rows outside the filters are skipped too but not counted, so strict can be used together with
  // a filter.
  int not_run_by_choice = 0;
  for (const auto& oc : outcomes)
    if (oc.selected && (oc.v.result == outcome::unsupported || oc.v.result == outcome::skipped))
      ++not_run_by_choice;
  // A run in which no case ran counts as failed, so a table that was skipped throughout does not
  // look like success.
  if (totals.failed > 0 || totals.unresolved > 0 || totals.ran() == 0) return 1;
  if (o.strict && not_run_by_choice > 0) return 1;
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  // Must precede everything that opens a file or a pipe, or those could already have taken numbers
  // 0 to 2.
  keep_standard_descriptors();
  if (argc >= 2 && std::strcmp(argv[1], "compare") == 0) {
    if (argc != 4) return bad_usage("compare takes two reports: OLD.json NEW.json");
    return compare_reports(argv[2], argv[3], stdout);
  }
  options o;
  std::string error;
  if (!parse_options(argc, argv, o, error)) return bad_usage(error);
  if (o.help) {
    std::fputs(usage_text, stdout);
    return 0;
  }
  // Comes before run_table so that the launcher is in place for the first probe or case, and
  // before that function blocks signals and starts threads.
  if (!start_process_launcher(error)) return refuse(error);
  return run_table(o);
}
