// Runs one command with given standard input and captures what it does.
#pragma once

#include <string>
#include <vector>

struct process_result {
  bool started = false;
  std::string start_error;  // why the command could not be started
  std::string stdout_bytes;
  std::string stderr_bytes;
  int wait_status = 0;      // as from waitpid
  bool timed_out = false;
  double seconds = 0;       // wall time from start to exit
};

// Runs argv (argv[0] is a path or a name looked up in PATH) in a process
// group of its own; the group is killed when the command outlives
// `timeout_seconds`. `env` (NAME=VALUE) is added to the runner's own
// environment, replacing a variable of the same name. The calling process ignores SIGPIPE from then on, so
// that a child which stops reading its input cannot end it.
process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           int timeout_seconds, const std::vector<std::string>& env = {});

// The runner's environment with `env` (NAME=VALUE) set in it.
std::vector<std::string> child_environment(const std::vector<std::string>& env);

// True when `name` names an executable file: directly when it holds a
// slash, otherwise through PATH.
bool is_executable(const std::string& name);
