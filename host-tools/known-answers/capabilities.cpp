#include "capabilities.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "case_table.h"
#include "out_dir_links.h"
#include "process.h"
#include "scratch.h"

const std::vector<capability_trial>& capability_trials() {
  // The processor levels: a row is tagged with each level its program
  // needs in the build that needs least (the compat build: SSE2, SSSE3),
  // besides avx, which that build states it was built without.
  // The preload trials' library is found the way the preload rows find
  // theirs: a bare name through LD_LIBRARY_PATH, where <out>/host-preload
  // holds an empty library of that name for a wrapper's own loader.
  static const std::vector<std::string> preload_env = {"LD_PRELOAD=libcapability-preload.so",
                                                       "LD_LIBRARY_PATH=@OUT@:@OUT@/host-preload"};
  static const std::vector<capability_trial> trials = {
      {"sse",
       "capability-sse",
       {},
       "sse\n",
       "an SSE instruction (xorps)",
       missing_symptom::killed_by_sigill},
      {"sse2",
       "capability-sse2",
       {},
       "sse2\n",
       "an SSE2 instruction (addsd)",
       missing_symptom::killed_by_sigill},
      {"ssse3",
       "capability-ssse3",
       {},
       "ssse3\n",
       "an SSSE3 instruction (pshufb)",
       missing_symptom::killed_by_sigill},
      {"avx",
       "capability-avx",
       {},
       "avx\n",
       "an AVX instruction",
       missing_symptom::killed_by_sigill},
      // The same trial for a row whose program executes AVX instructions in
      // every build: no build states it was built without this one.
      {"needs-avx",
       "capability-avx",
       {},
       "avx\n",
       "an AVX instruction",
       missing_symptom::killed_by_sigill},
      // A tool that runs programs but not their threads has no symptom of
      // its own: its rows that start threads fail.
      {"threads",
       "capability-threads",
       {},
       "threads\n",
       "starting and joining a thread (pthread_create)",
       missing_symptom::none},
      {"needs-ptrace",
       "capability-ptrace",
       {},
       "ptrace\n",
       "tracing a child with ptrace",
       missing_symptom::trial_status},
      {"maps-0x04000000",
       "capability-map-table",
       {},
       "0x4000000\n",
       "mapping the dispatch table at 0x04000000",
       missing_symptom::trial_status},
      {"preload", "capability-preload", preload_env, "preloaded\n",
       "preloading a library (LD_PRELOAD)", missing_symptom::trial_status},
      // A tool that puts its own malloc in place of every library's
      // (valgrind's) still preloads: only the counting rows need this one.
      {"preload-malloc", "capability-preload-malloc", preload_env, "malloc preloaded\n",
       "a preloaded library's malloc (LD_PRELOAD)", missing_symptom::trial_status},
  };
  return trials;
}

const capability_trial* trial_for(const std::string& tag) {
  for (const auto& p : capability_trials())
    if (p.tag == tag) return &p;
  return nullptr;
}

const capability_trial& running_trial() {
  // A status of 128 or above: a tool that loses its high bit, or reports a
  // program's status as its own low seven bits, never passes.
  static const capability_trial trial = {
      "", "capability-run", {}, "ran\n", "our trial program", missing_symptom::none, 200};
  return trial;
}

namespace {

// The instruction of i686 that the C library's loader cannot do without.
const capability_trial& cmov_trial() {
  static const capability_trial trial = {"cmov",
                                         "capability-cmov",
                                         {},
                                         "cmov\n",
                                         "an i686 instruction (cmov)",
                                         missing_symptom::killed_by_sigill};
  return trial;
}

}  // namespace

const char* capability_word(capability_result r) {
  switch (r) {
    case capability_result::present:
      return "present";
    case capability_result::missing:
      return "missing";
    case capability_result::fault:
      return "fault";
    case capability_result::built_without:
      return "built-without";
    case capability_result::unresolved:
      return "unresolved";
  }
  return "?";
}

outcome outcome_for_rows(const capability_finding& f) {
  switch (f.result) {
    case capability_result::missing:
      return outcome::unsupported;
    case capability_result::fault:
      return outcome::fail;
    case capability_result::unresolved:
      return outcome::unresolved;
    case capability_result::present:
    case capability_result::built_without:
      break;
  }
  return outcome::pass;
}

namespace {

// A trial's run under the wrapper, judged as a row is.
struct trial_run {
  double limit = 0;
  process_result run;
  verdict v;
};

// Runs bin_dir/program under the wrapper; false, with the finding
// unresolved and its evidence naming `subject` and why, when the trial
// could not be run.
bool run_trial(const capability_trial& trial, const std::string& subject,
               const std::string& bin_dir, const std::vector<std::string>& wrapper,
               double timeout_scale, const stderr_rule& stderr_handling, trial_run& ran,
               capability_finding& finding) {
  known_answer_case row;
  row.name = "capability/" + trial.program;
  row.argv = {trial.program};
  row.env = trial.env;
  row.expected_stdout = trial.expected_stdout;
  row.expected_status = trial.expected_status;
  place_out_dir(row, bin_dir);
  ran.limit = 60 * timeout_scale;

  std::vector<std::string> command = wrapper;
  command.push_back(bin_dir + "/" + trial.program);
  finding.result = capability_result::unresolved;
  if (!is_executable(command.back())) {
    finding.evidence = subject + " " + command.back() + " is missing";
    return false;
  }
  scratch_folder work(work_folder_name(row.name), false);
  ran.run = run_process(command, "", ran.limit, row.env, default_output_cap, work.path());
  // The tool's own lines that --stderr-filter drops are not the trial's.
  ran.run.stderr_bytes = stderr_handling.kept(ran.run.stderr_bytes);
  ran.v = judge(row, ran.run, ran.limit, stderr_handling);
  if (ran.v.result == outcome::unresolved) {
    finding.evidence = subject + " could not run: " + ran.v.detail;
    return false;
  }
  finding.result =
      ran.v.result == outcome::pass ? capability_result::present : capability_result::fault;
  return true;
}

std::string seconds(double limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", limit);
  return text;
}

bool exited_with(const process_result& run, int status) {
  return !run.timed_out && WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == status;
}

// The trial's output and status as they should be, with more on standard
// error: the tool's own lines.
bool only_stderr_differs(const capability_trial& trial, const process_result& run) {
  return exited_with(run, trial.expected_status) && run.stdout_bytes == trial.expected_stdout &&
         !run.stderr_bytes.empty();
}

// The first non-empty line of `bytes`, and how many more follow it:
// "\"[Detaching after fork from child process 12]\" and 1 more line".
std::string first_of_lines(const std::string& bytes) {
  std::vector<std::string> lines;
  size_t start = 0;
  while (start < bytes.size()) {
    size_t end = std::min(bytes.find('\n', start), bytes.size());
    std::string line = bytes.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.pop_back();
    if (!line.empty()) lines.push_back(line);
    start = end + 1;
  }
  if (lines.empty()) return "";
  std::string first = lines.front();
  if (first.size() > 160) first = first.substr(0, 160) + "...";
  std::string shown = "\"" + escaped(first) + "\"";
  const size_t more = lines.size() - 1;
  if (more > 0)
    shown += " and " + std::to_string(more) + (more == 1 ? " more line" : " more lines");
  return shown;
}

// The evidence of what a trial did, in three parts. First, how the run
// ended, with the status the trial exits with where the run gave another.
// Then its standard output, where that is not what the trial prints: the
// first line that differs. Last, its standard error: the telling line, or,
// where only standard error differs, the first line and how many more.
// For example "status 0 where it exits 200, no output" or "killed by
// SIGSEGV, stderr \"...\"".
std::string what_it_did(const capability_trial& trial, const trial_run& ran, bool ignore_stderr) {
  const process_result& run = ran.run;
  std::string did = run.timed_out ? "timed out after " + seconds(ran.limit) + " s"
                                  : describe_ending(run.wait_status);
  if (!run.timed_out && WIFEXITED(run.wait_status) && !exited_with(run, trial.expected_status))
    did += " where it exits " + std::to_string(trial.expected_status);
  std::string err;
  if (!ignore_stderr && !run.stderr_bytes.empty())
    err = only_stderr_differs(trial, run) ? first_of_lines(run.stderr_bytes)
                                          : "\"" + telling_line(run.stderr_bytes) + "\"";
  if (run.stdout_bytes.empty() && err.empty()) return did + ", no output";
  if (run.stdout_bytes == trial.expected_stdout)
    did += ", stdout \"" + telling_line(run.stdout_bytes) + "\"";
  else if (!run.stdout_bytes.empty())
    did += ", " + describe_difference("stdout", trial.expected_stdout, run.stdout_bytes);
  if (!err.empty()) did += ", stderr " + err;
  return did;
}

// Where the rows cannot be judged as they stand, for the tool's own lines.
const char* const filter_hint =
    "; if the tool writes those lines of its own, --stderr-filter REGEX drops them";

bool killed_by_sigill(const process_result& run) {
  return !run.timed_out && WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGILL;
}

// The capability's own symptom, as the evidence states it; empty when the
// trial did not show it.
std::string symptom_shown(const capability_trial& trial, const trial_run& ran) {
  const process_result& run = ran.run;
  const std::string under = "under this tool " + trial.what;
  switch (trial.symptom) {
    case missing_symptom::none:
      break;
    case missing_symptom::killed_by_sigill:
      if (killed_by_sigill(run)) return under + " stops with SIGILL";
      break;
    case missing_symptom::trial_status:
      if (exited_with(run, trial_missing_status)) {
        const std::string step = telling_line(run.stderr_bytes);
        return under + " fails" + (step.empty() ? "" : ": " + step);
      }
      break;
  }
  if (only_stderr_differs(trial, run))
    return under + " works, but the tool prints on stderr: " + first_of_lines(run.stderr_bytes) +
           filter_hint;
  return "";
}

}  // namespace

capability_finding try_capability(const capability_trial& trial, const std::string& bin_dir,
                                  const std::vector<std::string>& wrapper, double timeout_scale,
                                  const stderr_rule& stderr_handling) {
  const bool ignore_stderr = stderr_handling.ignore;
  capability_finding finding;
  trial_run ran;
  if (!run_trial(trial, "its capability trial", bin_dir, wrapper, timeout_scale, stderr_handling,
                 ran, finding))
    return finding;
  if (finding.present()) {
    finding.evidence = what_it_did(trial, ran, ignore_stderr);
    return finding;
  }
  const std::string symptom = symptom_shown(trial, ran);
  if (!symptom.empty()) {
    finding.result = capability_result::missing;
    finding.evidence = symptom;
  } else {
    finding.evidence = "fault of the tool in the trial of " + trial.what + ": " +
                       what_it_did(trial, ran, ignore_stderr);
  }
  return finding;
}

capability_finding try_running(const std::string& bin_dir, const std::vector<std::string>& wrapper,
                               double timeout_scale, const stderr_rule& stderr_handling) {
  const bool ignore_stderr = stderr_handling.ignore;
  const capability_trial& trial = running_trial();
  capability_finding finding;
  trial_run ran;
  if (!run_trial(trial, trial.what, bin_dir, wrapper, timeout_scale, stderr_handling, ran, finding))
    return finding;
  const std::string did = what_it_did(trial, ran, ignore_stderr);
  if (finding.present()) {
    finding.evidence = did;
    return finding;
  }
  finding.evidence = "under this tool " + trial.what + " did not run as written (" + did + ")";
  // Its output and status as written, and more on standard error: the
  // tool's own lines, which no row expects. The rows cannot be judged as
  // they stand, which is no fault of the tool.
  if (only_stderr_differs(trial, ran.run)) {
    finding.result = capability_result::missing;
    finding.evidence += filter_hint;
  }
  // A tool of a processor older than i686 stops every program of ours in
  // the loader: that is a capability it lacks, not a fault.
  if (killed_by_sigill(ran.run)) {
    const capability_finding cmov =
        try_capability(cmov_trial(), bin_dir, wrapper, timeout_scale, stderr_handling);
    if (cmov.result == capability_result::missing) {
      finding.result = capability_result::missing;
      finding.evidence = "needs cmov: " + cmov.evidence;
    }
  }
  return finding;
}

std::vector<std::string> built_without(const std::string& bin_dir) {
  std::vector<std::string> tags;
  std::ifstream in(bin_dir + "/built-without");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') tags.push_back(line);
  return tags;
}

nlohmann::ordered_json capabilities_json(const capability_finding& running,
                                         const std::map<std::string, capability_finding>& found,
                                         const std::vector<std::string>& not_needed) {
  auto entry = [](const std::string& name, const capability_finding& f) {
    return nlohmann::ordered_json{
        {"name", name}, {"result", capability_word(f.result)}, {"evidence", f.evidence}};
  };
  nlohmann::ordered_json list = nlohmann::ordered_json::array();
  list.push_back(entry("run", running));
  if (!running.present()) return list;
  for (const auto& trial : capability_trials()) {
    auto it = found.find(trial.tag);
    if (it != found.end()) list.push_back(entry(trial.tag, it->second));
  }
  for (const auto& trial : capability_trials())
    for (const auto& tag : not_needed)
      if (tag == trial.tag)
        list.push_back(entry(tag, {capability_result::built_without,
                                   "the build states it was built without it (built-without)"}));
  return list;
}
