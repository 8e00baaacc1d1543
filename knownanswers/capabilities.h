// What a wrapper can do, learnt by running tiny probe programs under it.
#pragma once

#include <string>
#include <vector>

// One probe program per capability tag a row may carry, and the running
// probe, which every row needs.
struct capability_probe {
  std::string tag;               // empty for the running probe
  std::string program;           // a file name in the bin dir
  std::vector<std::string> env;  // NAME=VALUE, @OUT@ expanded as in rows
  std::string expected_stdout;   // what it prints when the capability is there
  std::string what;              // what it tries, for the evidence sentence
  int expected_status = 0;       // the status it exits with when it works
};

const std::vector<capability_probe>& capability_probes();

// The probe for `tag`, or nullptr when the tag names no capability.
const capability_probe* probe_for(const std::string& tag);

// The probe that comes before every other under a wrapper: that the tool
// runs a program of ours at all and hands back its output and status as
// they were. No row is judged where this fails.
const capability_probe& running_probe();

struct capability_finding {
  bool present = false;
  bool probed = false;  // false: the probe itself could not be run
  std::string
      evidence;  // why not present, e.g. "under this tool an AVX instruction stops with SIGILL"
};

// Runs the probe as a row would run: bin_dir/program under the wrapper.
capability_finding probe_capability(const capability_probe& probe, const std::string& bin_dir,
                                    const std::vector<std::string>& wrapper, double timeout_scale,
                                    bool ignore_stderr);

// The running probe, run the same way; its evidence says what happened
// instead, e.g. "under this tool our probe program did not run as written
// (status 0, no output)".
capability_finding probe_running(const std::string& bin_dir,
                                 const std::vector<std::string>& wrapper, double timeout_scale,
                                 bool ignore_stderr);

// Capability tags the build in `bin_dir` states it was built without
// (its file `built-without`, one tag a line): rows there do not need them.
std::vector<std::string> built_without(const std::string& bin_dir);
