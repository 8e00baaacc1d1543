// Starting one side of a lockstep run: the program natively, traced by the
// runner, or under a tool's GDB stub (qemu-user's -g, valgrind's vgdb, or a
// tool's own arguments with {port}), its standard output and error kept in
// files.
#pragma once

#include <string>
#include <sys/types.h>
#include <vector>

// How a side is stepped: ptrace for a native program, else its tool's stub.
enum class stub_kind { ptrace, qemu_user, valgrind, custom };

const char* stub_kind_name(stub_kind k);

// Why a side of this kind cannot run one thread of its choosing while the
// program's other threads stay stopped (tried on qemu-user 7.2 and
// valgrind 3.19); empty for the native side, whose threads ptrace stops
// and steps one by one.
std::string one_thread_limit(stub_kind k);

// Why lockstep cannot follow the threads of this pair; empty when it can:
// the reference runs the thread it is told (traced by the runner), and the
// subject's stub runs one thread at a time and names it in each stop
// (valgrind's), so that the reference follows the subject's order.
std::string threads_not_followed(stub_kind reference, stub_kind subject);

struct side_plan {
  std::string role;                  // "reference" or "subject", for messages
  std::vector<std::string> tool;     // empty: native, traced by the runner
  std::string stub_args;             // custom stubs: the tool's arguments, with {port}
  std::vector<std::string> program;  // the program and its arguments
  std::vector<std::string> env;      // NAME=VALUE added to ours
  std::string stdin_path;            // file on standard input
  std::string folder;                // this side's own folder (outputs, vgdb's FIFOs)
  int processor = -1;                // the one processor its processes start on; -1: any
};

// Which stub a tool opens, from its file name; custom when stub_args is
// given; false when the runner does not know the tool's stub.
bool stub_for(const side_plan& plan, stub_kind& kind, std::string& error);

struct launched_side {
  stub_kind kind = stub_kind::ptrace;
  int port = 0;
  pid_t pid = -1;     // the tool (or the native program), leader of its process group
  pid_t helper = -1;  // vgdb, for valgrind
  std::string stdout_path, stderr_path;
};

// Starts `argv` in a process group of its own that dies with us, on
// `processor` (-1: any), with the plan's environment entries added to ours,
// standard input from `stdin_path` (empty: /dev/null), standard output and
// error into the files; `traced`: traced by the calling thread, stopped
// after its exec. -1 when no process starts; a process that could not
// exec ends with status 127, and `exec_errno` says why.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& stdin_path, const std::string& out, const std::string& err,
                    int processor, bool traced, int& exec_errno);

// From here on, SIGINT and SIGTERM end the process groups of every
// process start_process started (which then starts no more), and are
// remembered, so that the run in progress fails at once and its caller can
// tidy up before it dies of the signal.
void end_started_on_interrupt();
// The signal that interrupted the run, or 0.
int interrupting_signal();
// The process, reaped, is no longer one to end on an interrupt.
void forget_started(pid_t pid);

// Starts the side on a free port; the caller connects to it (retrying, as
// the stub opens its port a moment later).
bool launch_side(const side_plan& plan, stub_kind kind, launched_side& side, std::string& error);

// A free port of the loopback interface, as the system hands them out.
int free_port();

// Waits up to `seconds` for the side's processes to end, then ends their
// process groups; the tool's wait status, or -1.
int finish_side(launched_side& side, double seconds);
