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

capability_finding probe_capability(const capability_probe& probe, const std::string& bin_dir,
                                    const std::vector<std::string>& wrapper, double timeout_scale,
                                    bool ignore_stderr) {
  known_answer_case row;
  row.name = "capability/" + probe.tag;
  row.argv = {probe.program};
  row.env = probe.env;
  row.expected_stdout = probe.expected_stdout;
  expand_out_dir(row, bin_dir);
  const double limit = 60 * timeout_scale;

  capability_finding finding;
  std::vector<std::string> command = wrapper;
  command.push_back(bin_dir + "/" + probe.program);
  if (!is_executable(command.back())) {
    finding.evidence = "its capability probe " + command.back() + " is missing";
    return finding;
  }
  process_result run = run_process(command, "", limit, row.env);
  verdict v = judge(row, run, limit, ignore_stderr);
  if (v.result == outcome::unresolved) {
    finding.evidence = "its capability probe could not run: " + v.detail;
    return finding;
  }
  finding.probed = true;
  finding.present = v.result == outcome::pass;
  if (finding.present) return finding;

  const std::string under = "under this tool " + probe.what;
  const std::string said =
      first_line(run.stderr_bytes.empty() ? run.stdout_bytes : run.stderr_bytes);
  if (run.timed_out) {
    char seconds[32];
    std::snprintf(seconds, sizeof seconds, "%g", limit);
    finding.evidence = under + " does not finish within " + seconds + " s";
  } else if (WIFSIGNALED(run.wait_status)) {
    finding.evidence = under + " stops with " + signal_name(WTERMSIG(run.wait_status));
  } else if (WEXITSTATUS(run.wait_status) != 0) {
    finding.evidence = under + " fails (" + describe_ending(run.wait_status) +
                       (said.empty() ? "" : ": " + said) + ")";
  } else if (run.stdout_bytes == probe.expected_stdout) {
    finding.evidence =
        under + " works, but the tool prints on stderr: \"" + first_line(run.stderr_bytes) + "\"";
  } else {
    finding.evidence = under + " gives: " + v.detail;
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
