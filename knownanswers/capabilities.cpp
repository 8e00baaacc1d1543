#include "capabilities.h"

#include <cstdio>
#include <fstream>
#include <sys/wait.h>

#include "case_table.h"
#include "process.h"
#include "verdict.h"

namespace {

// The first line of what a probe printed, for the evidence sentence.
std::string first_line(const std::string& bytes) {
  std::string line = bytes.substr(0, bytes.find('\n'));
  if (line.size() > 160) line = line.substr(0, 160) + "...";
  return escaped(line);
}

}  // namespace

const std::vector<capability_probe>& capability_probes() {
  // The preload probe's library is found the way the preload rows find
  // theirs: a bare name through LD_LIBRARY_PATH, where <out>/host-preload
  // holds an empty library of that name for a wrapper's own loader.
  static const std::vector<capability_probe> probes = {
      {"avx", "capability-avx", {}, "avx\n", "an AVX instruction"},
      // The same probe for a row whose program executes AVX instructions in
      // every build: no build states it was built without this one.
      {"needs-avx", "capability-avx", {}, "avx\n", "an AVX instruction"},
      {"needs-ptrace", "capability-ptrace", {}, "ptrace\n", "tracing a child with ptrace"},
      {"maps-0x04000000",
       "capability-map-table",
       {},
       "0x4000000\n",
       "mapping the dispatch table at 0x04000000"},
      {"preload",
       "capability-preload",
       {"LD_PRELOAD=libcapability-preload.so", "LD_LIBRARY_PATH=@OUT@:@OUT@/host-preload"},
       "preloaded\n",
       "preloading a library (LD_PRELOAD)"},
  };
  return probes;
}

const capability_probe* probe_for(const std::string& tag) {
  for (const auto& p : capability_probes())
    if (p.tag == tag) return &p;
  return nullptr;
}

namespace {

// A probe's run under the wrapper, judged as a row is.
struct probe_run {
  double limit = 0;
  process_result run;
  verdict v;
};

// Runs bin_dir/program under the wrapper; false, with the finding's
// evidence naming `subject` and why, when the probe could not be run.
bool run_probe(const capability_probe& probe, const std::string& subject,
               const std::string& bin_dir, const std::vector<std::string>& wrapper,
               double timeout_scale, bool ignore_stderr, probe_run& ran,
               capability_finding& finding) {
  known_answer_case row;
  row.name = "capability/" + probe.program;
  row.argv = {probe.program};
  row.env = probe.env;
  row.expected_stdout = probe.expected_stdout;
  row.expected_status = probe.expected_status;
  expand_out_dir(row, bin_dir);
  ran.limit = 60 * timeout_scale;

  std::vector<std::string> command = wrapper;
  command.push_back(bin_dir + "/" + probe.program);
  if (!is_executable(command.back())) {
    finding.evidence = subject + " " + command.back() + " is missing";
    return false;
  }
  ran.run = run_process(command, "", ran.limit, row.env);
  ran.v = judge(row, ran.run, ran.limit, ignore_stderr);
  if (ran.v.result == outcome::unresolved) {
    finding.evidence = subject + " could not run: " + ran.v.detail;
    return false;
  }
  finding.probed = true;
  finding.present = ran.v.result == outcome::pass;
  return true;
}

std::string seconds(double limit) {
  char text[32];
  std::snprintf(text, sizeof text, "%g", limit);
  return text;
}

// How a run ended and what it wrote: "status 0, no output",
// "killed by SIGSEGV, stderr \"...\"".
std::string what_it_did(const probe_run& ran, bool ignore_stderr) {
  const process_result& run = ran.run;
  std::string did = run.timed_out ? "timed out after " + seconds(ran.limit) + " s"
                                  : describe_ending(run.wait_status);
  const bool wrote = !run.stdout_bytes.empty() || (!ignore_stderr && !run.stderr_bytes.empty());
  if (!wrote) return did + ", no output";
  if (!run.stdout_bytes.empty()) did += ", stdout \"" + first_line(run.stdout_bytes) + "\"";
  if (!ignore_stderr && !run.stderr_bytes.empty())
    did += ", stderr \"" + first_line(run.stderr_bytes) + "\"";
  return did;
}

}  // namespace

const capability_probe& running_probe() {
  static const capability_probe probe = {"", "capability-run", {}, "ran\n", "our probe program", 7};
  return probe;
}

capability_finding probe_capability(const capability_probe& probe, const std::string& bin_dir,
                                    const std::vector<std::string>& wrapper, double timeout_scale,
                                    bool ignore_stderr) {
  capability_finding finding;
  probe_run ran;
  if (!run_probe(probe, "its capability probe", bin_dir, wrapper, timeout_scale, ignore_stderr, ran,
                 finding) ||
      finding.present)
    return finding;

  const process_result& run = ran.run;
  const std::string under = "under this tool " + probe.what;
  const std::string said =
      first_line(run.stderr_bytes.empty() ? run.stdout_bytes : run.stderr_bytes);
  if (run.timed_out) {
    finding.evidence = under + " does not finish within " + seconds(ran.limit) + " s";
  } else if (WIFSIGNALED(run.wait_status)) {
    finding.evidence = under + " stops with " + signal_name(WTERMSIG(run.wait_status));
  } else if (WEXITSTATUS(run.wait_status) != probe.expected_status) {
    finding.evidence = under + " fails (" + describe_ending(run.wait_status) +
                       (said.empty() ? "" : ": " + said) + ")";
  } else if (run.stdout_bytes == probe.expected_stdout) {
    finding.evidence =
        under + " works, but the tool prints on stderr: \"" + first_line(run.stderr_bytes) + "\"";
  } else {
    finding.evidence = under + " gives: " + ran.v.detail;
  }
  return finding;
}

capability_finding probe_running(const std::string& bin_dir,
                                 const std::vector<std::string>& wrapper, double timeout_scale,
                                 bool ignore_stderr) {
  const capability_probe& probe = running_probe();
  capability_finding finding;
  probe_run ran;
  if (run_probe(probe, probe.what, bin_dir, wrapper, timeout_scale, ignore_stderr, ran, finding) &&
      !finding.present)
    finding.evidence = "under this tool " + probe.what + " did not run as written (" +
                       what_it_did(ran, ignore_stderr) + ")";
  return finding;
}

std::vector<std::string> built_without(const std::string& bin_dir) {
  std::vector<std::string> tags;
  std::ifstream in(bin_dir + "/built-without");
  for (std::string line; std::getline(in, line);)
    if (!line.empty() && line[0] != '#') tags.push_back(line);
  return tags;
}
