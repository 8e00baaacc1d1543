// What a wrapper can do, learnt by running tiny probe programs under it.
#pragma once

#include <string>
#include <vector>

// One probe program per capability tag a row may carry.
struct capability_probe {
  std::string tag;
  std::string program;           // a file name in the bin dir
  std::vector<std::string> env;  // NAME=VALUE, @OUT@ expanded as in rows
  std::string expected_stdout;   // what it prints when the capability is there
  std::string what;              // what it tries, for the evidence sentence
};

const std::vector<capability_probe>& capability_probes();

// The probe for `tag`, or nullptr when the tag names no capability.
const capability_probe* probe_for(const std::string& tag);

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

// Capability tags the build in `bin_dir` states it was built without
// (its file `built-without`, one tag a line): rows there do not need them.
std::vector<std::string> built_without(const std::string& bin_dir);
