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
// `timeout_seconds`. The calling process ignores SIGPIPE from then on, so
// that a child which stops reading its input cannot end it.
process_result run_process(const std::vector<std::string>& argv, const std::string& stdin_bytes,
                           int timeout_seconds);

// True when `name` names an executable file: directly when it holds a
// slash, otherwise through PATH.
bool is_executable(const std::string& name);
