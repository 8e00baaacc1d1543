#include "capabilities.h"

#include <algorithm>
#include <cctype>
#include <csignal>
#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "case_table.h"
#include "process.h"
#include "scratch.h"

const std::vector<capability_trial>& capability_trials() {
  // The preload trial's library is found the way the preload rows find
  // theirs: a bare name through LD_LIBRARY_PATH, where <out>/host-preload
  // holds an empty library of that name for a wrapper's own loader.
  static const std::vector<capability_trial> trials = {
      {"avx", "capability-avx", {}, "avx\n", "an AVX instruction",
       missing_symptom::killed_by_sigill},
      // The same trial for a row whose program executes AVX instructions in
      // every build: no build states it was built without this one.
      {"needs-avx", "capability-avx", {}, "avx\n", "an AVX instruction",
       missing_symptom::killed_by_sigill},
      {"needs-ptrace", "capability-ptrace", {}, "ptrace\n", "tracing a child with ptrace",
       missing_symptom::trial_status},
      {"maps-0x04000000", "capability-map-table", {}, "0x4000000\n",
       "mapping the dispatch table at 0x04000000", missing_symptom::trial_status},
      {"preload",
       "capability-preload",
       {"LD_PRELOAD=libcapability-preload.so", "LD_LIBRARY_PATH=@OUT@:@OUT@/host-preload"},
       "preloaded\n",
       "preloading a library (LD_PRELOAD)",
       missing_symptom::trial_status,
       0,
       true},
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
  expand_out_dir(row, bin_dir);
  ran.limit = 60 * timeout_scale;

  std::vector<std::string> command = wrapper;
  command.push_back(bin_dir + "/" + trial.program);
  finding.result = capability_result::unresolved;
  if (!is_executable(command.back())) {
    finding.evidence = subject + " " + command.back() + " is missing";
    return false;
  }
  scratch_folder work(row.name, false);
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

// How a run ended and what it wrote: its standard output where that is
// not what the trial prints (the first line that differs), the telling
// line of standard error. "status 0, no output", "killed by SIGSEGV,
// stderr \"...\"".
std::string what_it_did(const capability_trial& trial, const trial_run& ran, bool ignore_stderr) {
  const process_result& run = ran.run;
  std::string did = run.timed_out ? "timed out after " + seconds(ran.limit) + " s"
                                  : describe_ending(run.wait_status);
  const std::string err = ignore_stderr ? "" : telling_line(run.stderr_bytes);
  if (run.stdout_bytes.empty() && err.empty()) return did + ", no output";
  if (run.stdout_bytes == trial.expected_stdout)
    did += ", stdout \"" + telling_line(run.stdout_bytes) + "\"";
  else if (!run.stdout_bytes.empty())
    did += ", " + describe_difference("stdout", trial.expected_stdout, run.stdout_bytes);
  if (!err.empty()) did += ", stderr \"" + err + "\"";
  return did;
}

bool exited_with(const process_result& run, int status) {
  return !run.timed_out && WIFEXITED(run.wait_status) && WEXITSTATUS(run.wait_status) == status;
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
      if (!run.timed_out && WIFSIGNALED(run.wait_status) && WTERMSIG(run.wait_status) == SIGILL)
        return under + " stops with SIGILL";
      break;
    case missing_symptom::trial_status:
      if (exited_with(run, trial_missing_status)) {
        const std::string step = telling_line(run.stderr_bytes);
        return under + " fails" + (step.empty() ? "" : ": " + step);
      }
      break;
  }
  if (trial.stderr_alone_is_missing && exited_with(run, trial.expected_status) &&
      run.stdout_bytes == trial.expected_stdout && !run.stderr_bytes.empty())
    return under + " works, but the tool prints on stderr: \"" + telling_line(run.stderr_bytes) +
           "\"";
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
  const process_result& run = ran.run;
  if (exited_with(run, trial.expected_status) && run.stdout_bytes == trial.expected_stdout) {
    finding.result = capability_result::missing;
    finding.evidence +=
        "; if the tool writes those lines of its own, --stderr-filter REGEX drops them";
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
