// The forked side of run_process (process.h): a launcher process, forked
// while the runner has one thread, forks one keeper per command on the
// runner's request; the keeper runs the command and ends whatever it
// leaves. Nothing here is forked from a threaded process.
#pragma once

#include <cstdint>

// What a keeper writes on its report pipe, once; for a keeper that was
// killed before it could, the launcher writes it with keeper_signal set.
struct keeper_report {
  int32_t exec_errno;  // 0 when the command started
  int32_t wait_status;
  int32_t ended_on_request;
  int32_t keeper_signal;  // the signal that killed the keeper, or 0
  int64_t user_usec;
  int64_t system_usec;
  int64_t max_rss_kib;
  int64_t wall_nsec;
};

// The descriptors that go with a start request, in this order; the keeper
// has them as 0 to 5. The command's streams are its 0, 1 and 2. The keeper
// ends the command when a byte arrives on the control pipe or the runner's
// end of it closes (the runner died). The command pipe carries the command
// (command_message) and is closed after it.
enum keeper_descriptor {
  command_stdin,
  command_stdout,
  command_stderr,
  report_pipe,
  control_pipe,
  command_pipe,
  keeper_descriptor_count
};

// A request on the launcher's socket. A start request carries the
// keeper's descriptors; a kill request ends a keeper that does not end its
// case when asked.
struct launcher_request {
  enum : uint32_t { start, kill } kind;
  uint64_t id;  // the runner's number for the case
};

// On the command pipe: argc and envc as uint32_t, then the path, the argc
// arguments, the envc NAME=VALUE words and the working folder (empty: the
// launcher's), each ending in a NUL byte.

// Forks the launcher and returns the runner's end of its socket, or -1
// with errno set. The launcher ends every keeper (and so every case) and
// then itself when the runner's end closes.
int fork_launcher();
