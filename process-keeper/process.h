// Runs one command with given standard input and captures what it does.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>
#include <vector>

// Each stream is kept up to this many bytes; a process that writes more is
// ended, so that a runaway case cannot take the runner's memory.
constexpr size_t default_output_cap = 4u << 20;

struct process_result {
  bool started = false;
  std::string start_error;  // why the command could not be started
  std::string stdout_bytes;
  std::string stderr_bytes;
  bool stdout_over_cap = false;
  bool stderr_over_cap = false;
  int wait_status = 0;  // as from waitpid
  bool timed_out = false;
  bool interrupted = false;  // ended by end_every_process()
  double wall_seconds = 0;   // from start to exit
  double cpu_seconds = 0;    // user + system time of the process and what it waited for
  int64_t max_rss_kib = 0;
};

// Runs argv (argv[0] is a path, or a name looked up in PATH) in a process
// group of its own, with `env` (NAME=VALUE) set in the runner's environment,
// in `working_dir` when one is given.
// The command is ended, with every process it started, when it outlives
// `timeout_seconds`, writes more than `output_cap` bytes to a stream, or
// end_every_process() is called; when it exits, whatever it left running is
// ended too, even a descendant that left its process group. Every process
// of the case also dies with the runner, however the runner ends. The
// calling process ignores SIGPIPE from then on, so that a child which stops
// reading its input cannot end it. The first call starts the process
// launcher (see start_process_launcher) unless it runs already.
process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           double timeout_seconds, const std::vector<std::string>& env = {},
                           size_t output_cap = default_output_cap,
                           const std::string& working_dir = "");

// Forks the process that starts every command of run_process, so that no
// fork happens in a threaded process: call it while the program has one
// thread (before its first thread starts). False, with the reason, when
// it cannot be started.
bool start_process_launcher(std::string& error);

// Ends every command running under run_process and makes later calls
// return at once without starting anything (interrupted). Safe to call from
// any thread, not from a signal handler.
void end_every_process();

// False where the system (an emulator running the runner, say) has no
// child subreaper: a descendant that leaves its case's process group may
// then outlive the case.
bool child_subreaper_available();

// The runner's environment with `env` (NAME=VALUE) set in it.
std::vector<std::string> child_environment(const std::vector<std::string>& env);

// The file `name` runs: itself when it holds a slash, otherwise the first
// executable file of that name in PATH; empty when there is none.
std::string find_executable(const std::string& name);

inline bool is_executable(const std::string& name) {
  return !find_executable(name).empty();
}
