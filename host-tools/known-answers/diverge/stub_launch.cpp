/*
 * Starts and ends the processes behind one side of a run. launch_side takes a port from free_port,
 * joins the tool, its stub arguments and the program into one command line, and hands it to
 * start_process; finish_side later collects the exit status or kills what is left. Each process
 * leads its own group, whose id is kept in one table that start_process fills, forget_started
 * clears and the signal handler walks. A process must therefore be forgotten once it is reaped, as
 * its number may then belong to another.
 */
#include "stub_launch.h"

#include <arpa/inet.h>
#include <atomic>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/personality.h>
#include <sys/prctl.h>
#include <sys/ptrace.h>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "processor_placement.h"

const char* stub_kind_name(stub_kind k) {
  switch (k) {
    case stub_kind::ptrace:
      return "ptrace";
    case stub_kind::qemu_user:
      return "qemu-user";
    case stub_kind::valgrind:
      return "valgrind";
    case stub_kind::custom:
      return "custom";
  }
  return "?";
}

std::string one_thread_limit(stub_kind k) {
  switch (k) {
    case stub_kind::ptrace:
      return "";
    case stub_kind::qemu_user:
      return "qemu-user's stub lets the other threads run on while one is stopped";
    case stub_kind::valgrind:
      return "valgrind's stub steps the thread its scheduler runs, not the one asked for";
    case stub_kind::custom:
      return "a tool's own stub is not known to step one thread alone";
  }
  return "";
}

// The reference is judged first, since it must run whichever thread it is told. A valgrind subject
// passes although it has a limit of its own: its scheduler picks the thread and the reference
// follows.
std::string threads_not_followed(stub_kind reference, stub_kind subject) {
  if (reference != stub_kind::ptrace) return one_thread_limit(reference);
  if (subject != stub_kind::valgrind) return one_thread_limit(subject);
  return "";
}

namespace {

std::string base_name(const std::string& path) {
  size_t slash = path.rfind('/');
  return slash == std::string::npos ? path : path.substr(slash + 1);
}

// The words of a --stub-args text, split at blanks, {port} replaced.
std::vector<std::string> stub_words(const std::string& text, int port) {
  std::vector<std::string> words;
  std::string word;
  // An empty word is dropped, so several blanks in a row add no empty argument. With port 4000,
  // "-g {port}" becomes "-g" and "4000".
  auto flush = [&] {
    if (word.empty()) return;
    for (size_t at; (at = word.find("{port}")) != std::string::npos;)
      word.replace(at, 6, std::to_string(port));
    words.push_back(word);
    word.clear();
  };
  for (char c : text) {
    if (c == ' ' || c == '\t')
      flush();
    else
      word += c;
  }
  flush();
  return words;
}

// Our environment, with the plan's NAME=VALUE entries in place of ours.
std::vector<std::string> side_environment(const std::vector<std::string>& env) {
  std::vector<std::string> envs;
  for (char** e = environ; *e; ++e) {
    std::string entry(*e);
    bool replaced = false;
    // The comparison takes in the '=', so HOME=/a replaces our HOME=/b but leaves HOMEDIR=/c
    // alone.
    for (const auto& mine : env)
      if (entry.compare(0, mine.find('=') + 1, mine, 0, mine.find('=') + 1) == 0) replaced = true;
    if (!replaced) envs.push_back(entry);
  }
  envs.insert(envs.end(), env.begin(), env.end());
  return envs;
}

// The process groups started and not yet reaped, for the signal handler.
std::atomic<pid_t> started[16];
volatile sig_atomic_t interrupted = 0;

// Runs as a signal handler, so it only sets the flag, loads atomics and calls kill. The flag is
// set before the table is walked, so that a process entered meanwhile is caught by
// remember_started. The negative number addresses the whole group.
void end_started(int signal_number) {
  interrupted = signal_number;
  for (auto& pid : started)
    if (const pid_t p = pid.load(); p > 0) kill(-p, SIGKILL);
}

// Takes the first slot that holds 0. A failed exchange writes the slot's content into `empty`,
// which is why it is set afresh for each slot. The flag is read after the slot is filled: a signal
// before that is seen here, a later one finds the process in the table.
void remember_started(pid_t pid) {
  for (auto& slot : started) {
    pid_t empty = 0;
    if (slot.compare_exchange_strong(empty, pid)) break;
  }
  // Interrupted while it started: it ends too.
  if (interrupted) kill(-pid, SIGKILL);
}

}  // namespace

void end_started_on_interrupt() {
  struct sigaction a {};
  a.sa_handler = end_started;
  a.sa_flags = SA_RESTART;
  sigemptyset(&a.sa_mask);
  sigaction(SIGINT, &a, nullptr);
  sigaction(SIGTERM, &a, nullptr);
}

int interrupting_signal() {
  return interrupted;
}

// The slot is cleared only if it still holds this number. The test for a positive number keeps 0
// from matching an empty slot, and -1 (no process) changes nothing.
void forget_started(pid_t pid) {
  for (auto& slot : started) {
    pid_t mine = pid;
    if (pid > 0 && slot.compare_exchange_strong(mine, 0)) break;
  }
}

// vfork, as the runner may have threads of its own: the child only makes
// system calls, on what was prepared before, until it execs.
pid_t start_process(const std::vector<std::string>& argv, const std::vector<std::string>& env,
                    const std::string& stdin_path, const std::string& out, const std::string& err,
                    int processor, bool traced, int& exec_errno) {
  // The pointers lead into the strings of `argv` and `envs`, which must stay unchanged until the
  // exec. Everything is allocated before vfork, because the child borrows this process's memory.
  std::vector<char*> args;
  args.reserve(argv.size() + 1);
  for (const auto& a : argv)
    args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  std::vector<std::string> envs = side_environment(env);
  std::vector<char*> envp;
  envp.reserve(envs.size() + 1);
  for (auto& e : envs)
    envp.push_back(e.data());
  envp.push_back(nullptr);
  const char* in_path = stdin_path.empty() ? "/dev/null" : stdin_path.c_str();
  // Nothing new starts after an interrupt; errno is set because launch_side puts it in its
  // message.
  if (interrupted) {
    errno = EINTR;
    return -1;
  }
  const pid_t parent = getpid();
  // The child writes this in the memory it shares with us; volatile makes the parent read it again
  // after vfork returns.
  volatile int child_errno = 0;
  const pid_t pid = vfork();
  if (pid == 0) {
    setpgid(0, 0);
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    // If the parent died before the prctl call, its death signal would never come, so the child
    // checks that it still has the same parent.
    if (getppid() != parent) _exit(127);
    run_on(processor);
    const int in = open(in_path, O_RDONLY);
    const int o = open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    const int e = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (in < 0 || o < 0 || e < 0 || dup2(in, 0) < 0 || dup2(o, 1) < 0 || dup2(e, 2) < 0 ||
        (traced && ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) ||
        // Laid out alike on every run, as gdbserver runs a program: where
        // its stack and mappings fall (their alignment, which a program may
        // compute with) is then no matter of chance.
        (traced && personality(ADDR_NO_RANDOMIZE) < 0)) {
      // errno is saved at once for the parent. _exit is used since exit would run the parent's
      // exit handlers and flush its buffers from the child.
      child_errno = errno;
      _exit(127);
    }
    // A tool may be given by its bare name: it is looked up in the PATH of our own environment,
    // not in the one passed to it.
    execvpe(args[0], args.data(), envp.data());
    child_errno = errno;
    _exit(127);
  }
  if (pid > 0) {
    setpgid(pid, pid);
    remember_started(pid);
  }
  // vfork returns here only after the child's exec or exit, so the value is final: 0 after a
  // successful exec. A failed exec still gives a positive pid.
  exec_errno = child_errno;
  return pid;
}

// The order decides: no tool means native even when stub arguments are given, and stub arguments
// win over the name, so a qemu- tool with them is custom.
bool stub_for(const side_plan& plan, stub_kind& kind, std::string& error) {
  if (plan.tool.empty()) {
    kind = stub_kind::ptrace;
    return true;
  }
  if (!plan.stub_args.empty()) {
    kind = stub_kind::custom;
    return true;
  }
  const std::string name = base_name(plan.tool[0]);
  if (name.rfind("qemu-", 0) == 0)
    kind = stub_kind::qemu_user;
  else if (name == "valgrind")
    kind = stub_kind::valgrind;
  else {
    error = "a tool without a stub the runner knows: " + name +
            " (give the arguments that open its GDB stub with --stub-args 'ARGS', {port} where "
            "the port goes)";
    return false;
  }
  return true;
}

// The port is left at 0 in the zeroed address, which makes bind choose one, and getsockname tells
// which. Once the socket is closed another process may take the port, so stub_side::open tries
// again with a new one.
int free_port() {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) return -1;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  int port = -1;
  if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0 &&
      getsockname(fd, reinterpret_cast<sockaddr*>(&a), &len) == 0)
    port = ntohs(a.sin_port);
  close(fd);
  return port;
}

bool launch_side(const side_plan& plan, stub_kind kind, launched_side& side, std::string& error) {
  side.kind = kind;
  side.port = free_port();
  if (side.port <= 0) {
    error = "no free port";
    return false;
  }
  side.stdout_path = plan.folder + "/stdout";
  side.stderr_path = plan.folder + "/stderr";
  const std::string port = std::to_string(side.port);
  std::vector<std::string> argv;
  switch (kind) {
    case stub_kind::ptrace:
      error = "a native side is traced, not launched under a stub";
      return false;
    case stub_kind::qemu_user:
      argv = plan.tool;
      argv.insert(argv.end(), {"-g", port});
      break;
    case stub_kind::valgrind:
      argv = plan.tool;
      // --vgdb-error=0 makes valgrind wait for the debugger before the program's first
      // instruction. The two --vex options keep the registers up to date at every instruction and
      // stop blocks from running on across jumps; without the first, a register read after a step
      // could show old values.
      argv.insert(argv.end(),
                  {"--vgdb=yes", "--vgdb-error=0", "--vgdb-prefix=" + plan.folder + "/vgdb",
                   "--vex-iropt-register-updates=allregs-at-each-insn", "--vex-guest-chase=no"});
      break;
    case stub_kind::custom: {
      argv = plan.tool;
      auto words = stub_words(plan.stub_args, side.port);
      argv.insert(argv.end(), words.begin(), words.end());
      break;
    }
  }
  // The program comes last: options placed after it would be taken as its own arguments.
  argv.insert(argv.end(), plan.program.begin(), plan.program.end());
  int exec_errno = 0;
  side.pid = start_process(argv, plan.env, plan.stdin_path, side.stdout_path, side.stderr_path,
                           plan.processor, false, exec_errno);
  if (side.pid < 0) {
    error = std::string("fork: ") + std::strerror(errno);
    return false;
  }
  if (kind == stub_kind::valgrind) {
    // vgdb relays between the port and valgrind's FIFOs, which live in
    // this side's folder, so parallel runs never meet.
    side.helper =
        start_process({"vgdb", "--pid=" + std::to_string(side.pid),
                       "--vgdb-prefix=" + plan.folder + "/vgdb", "--wait=60", "--port=" + port},
                      {}, "", plan.folder + "/vgdb.out", plan.folder + "/vgdb.err", plan.processor,
                      false, exec_errno);
  }
  return true;
}

int finish_side(launched_side& side, double seconds) {
  int status = -1;
  // Never blocks. A pid of zero or less counts as ended, so a side without a helper waits for its
  // tool alone. ECHILD means the process was already collected elsewhere; the status then stays
  // -1.
  auto reap = [&](pid_t& pid, int* keep) {
    if (pid <= 0) return true;
    int s;
    pid_t r = waitpid(pid, &s, WNOHANG);
    if (r == pid || (r < 0 && errno == ECHILD)) {
      if (r == pid && keep) *keep = s;
      forget_started(pid);
      pid = -1;
      return true;
    }
    return false;
  };
  auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  // Both processes are polled every 10 ms, and at least once even when `seconds` is 0.
  for (;;) {
    bool a = reap(side.pid, &status), b = reap(side.helper, nullptr);
    if (a && b) break;
    if (std::chrono::steady_clock::now() > until) {
      // Both groups are killed before either is waited for, so the blocking waits below are for
      // processes already told to die. The status then shows SIGKILL unless the tool had ended by
      // itself just before.
      if (side.pid > 0) kill(-side.pid, SIGKILL);
      if (side.helper > 0) kill(-side.helper, SIGKILL);
      reap(side.pid, &status);
      reap(side.helper, nullptr);
      if (side.pid > 0) waitpid(side.pid, &status, 0);
      if (side.helper > 0) waitpid(side.helper, nullptr, 0);
      forget_started(side.pid);
      forget_started(side.helper);
      side.pid = side.helper = -1;
      break;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return status;
}
