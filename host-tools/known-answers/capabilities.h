// What a wrapper can do, learnt by running tiny trial programs under it.
#pragma once

#include <map>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "verdict.h"

// A trial shows that its capability is missing by that capability's own
// symptom, and by nothing else: a trial that dies otherwise, hangs or
// prints what it should not shows a fault of the tool. Whatever the
// symptom, a trial whose output and status are right, with lines of the
// tool's own on standard error, shows no fault but a missing capability:
// rows cannot be judged with those lines.
enum class missing_symptom {
  none,              // the running trial, threads: every way of going wrong is a fault
  killed_by_sigill,  // an instruction the tool does not know
  trial_status,      // the trial saw the symptom itself and exits trial_missing_status
};

// The status a trial exits with when it saw its capability's own symptom
// (the step that showed it is its last line on standard error).
constexpr int trial_missing_status = 77;

// One trial program per capability tag a row may carry, and the running
// trial, which every row needs.
struct capability_trial {
  std::string tag;               // empty for the running trial
  std::string program;           // a file name in the bin dir
  std::vector<std::string> env;  // NAME=VALUE, @OUT@ expanded as in rows
  std::string expected_stdout;   // what it prints when the capability is there
  std::string what;              // what it tries, for the evidence sentence
  missing_symptom symptom = missing_symptom::none;
  int expected_status = 0;  // the status it exits with when it works
};

const std::vector<capability_trial>& capability_trials();

// The trial for `tag`, or nullptr when the tag names no capability.
const capability_trial* trial_for(const std::string& tag);

// The trial that comes before every other under a wrapper: that the tool
// runs a program of ours at all and hands back its output and status as
// they were. No row is judged where this fails.
const capability_trial& running_trial();

// What a trial found, as the JSON report names it.
enum class capability_result {
  present,
  missing,        // the capability's own symptom: its rows are UNSUPPORTED
  fault,          // the tool went wrong otherwise: its rows FAIL
  built_without,  // the build needs no trial for it: its rows run
  unresolved,     // the trial itself could not be run: its rows are UNRESOLVED
};

const char* capability_word(capability_result r);

struct capability_finding {
  capability_result result = capability_result::present;
  // What the trial did, e.g. "under this tool an AVX instruction stops
  // with SIGILL"; for a present capability, what it printed.
  std::string evidence;
  bool present() const { return result == capability_result::present; }
};

// The result word of a row whose need the finding does not meet.
outcome outcome_for_rows(const capability_finding& f);

// Runs the trial as a row would run: bin_dir/program under the wrapper.
capability_finding try_capability(const capability_trial& trial, const std::string& bin_dir,
                                  const std::vector<std::string>& wrapper, double timeout_scale,
                                  const stderr_rule& stderr_handling);

// The running trial, run the same way; its evidence says what happened
// instead, e.g. "under this tool our trial program did not run as written
// (status 0 where it exits 200, no output)". Where it died of SIGILL, the
// cmov trial decides: without i686's cmov, which the C library's loader
// needs, no program of ours runs, which is no fault of the tool.
capability_finding try_running(const std::string& bin_dir, const std::vector<std::string>& wrapper,
                               double timeout_scale, const stderr_rule& stderr_handling);

// Capability tags the build in `bin_dir` states it was built without
// (its file `built-without`, one tag a line): rows there do not need them.
std::vector<std::string> built_without(const std::string& bin_dir);

// meta.capabilities: the running trial, then each tried tag, then each
// capability the build states it was built without, in the trials' order.
nlohmann::ordered_json capabilities_json(const capability_finding& running,
                                         const std::map<std::string, capability_finding>& found,
                                         const std::vector<std::string>& not_needed);
