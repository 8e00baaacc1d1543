#include "tracer.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

struct thread_state {
  bool started = false;     // its first stop has been seen
  bool in_syscall = false;  // between a system call's entry and its exit stop
  unsigned flip_now = 0;    // flags to flip at its next stop
};

struct code_range {
  uintptr_t from, to;
};

// The program's own code: the executable mappings of its file.
std::vector<code_range> own_code(pid_t pid) {
  std::vector<code_range> ranges;
  char exe[4096];
  const std::string proc = "/proc/" + std::to_string(pid);
  ssize_t n = readlink((proc + "/exe").c_str(), exe, sizeof exe - 1);
  if (n <= 0) return ranges;
  const std::string file(exe, n);
  std::ifstream maps(proc + "/maps");
  for (std::string line; std::getline(maps, line);) {
    unsigned long from, to;
    char perms[5];
    int path_at = 0;
    if (std::sscanf(line.c_str(), "%lx-%lx %4s %*s %*s %*s %n", &from, &to, perms, &path_at) < 3)
      continue;
    if (perms[2] == 'x' && path_at > 0 && line.substr(path_at) == file)
      ranges.push_back({from, to});
  }
  return ranges;
}

bool within(const std::vector<code_range>& ranges, uintptr_t at) {
  for (const auto& r : ranges)
    if (at >= r.from && at < r.to) return true;
  return false;
}

// At a single-step stop: the flips due from the instruction just run,
// then the instruction about to run, if it is one the fault meets.
void at_step(pid_t pid, thread_state& t, const fault& f, const std::vector<code_range>& own) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
  bool changed = false;
  if (t.flip_now) {
    regs.eflags ^= t.flip_now;
    t.flip_now = 0;
    changed = true;
  }
  if (within(own, static_cast<uintptr_t>(regs.eip))) {
    uint8_t code[16] = {};
    for (size_t i = 0; i < sizeof code; i += sizeof(long)) {
      errno = 0;
      long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(regs.eip + i), nullptr);
      if (errno != 0) break;
      std::memcpy(code + i, &word, sizeof word);
    }
    if (recognise(code, sizeof code, static_cast<uint8_t>(regs.ecx)) == f.meets) {
      if (f.cleared_before) {
        regs.eflags &= ~static_cast<long>(f.cleared_before);
        changed = true;
      }
      t.flip_now = f.flipped_after;
    }
  }
  if (changed) ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
}

void at_syscall_entry(pid_t pid, const fault& f) {
  if (!f.at_syscall) return;
  user_regs_struct regs, before;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
  before = regs;
  f.at_syscall(pid, regs);
  if (std::memcmp(&regs, &before, sizeof regs) != 0) ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
}

// A stop for a signal that may be a group stop rather than a signal to
// deliver: only a delivered signal has its siginfo.
bool is_group_stop(pid_t pid, int sig) {
  if (sig != SIGSTOP && sig != SIGTSTP && sig != SIGTTIN && sig != SIGTTOU) return false;
  siginfo_t info;
  return ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0;
}

}  // namespace

int trace_program(char* const argv[], const fault& f) {
  pid_t child = fork();
  if (child < 0) return -1;
  if (child == 0) {
    if (ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) != 0) _exit(126);
    raise(SIGSTOP);
    execvp(argv[0], argv);
    std::fprintf(stderr, "faulty-tool: %s: %s\n", argv[0], std::strerror(errno));
    _exit(127);
  }
  int status;
  if (waitpid(child, &status, 0) != child || !WIFSTOPPED(status)) return -1;
  const long options = PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC |
                       PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0) return -1;

  const __ptrace_request resume = f.steps ? PTRACE_SINGLESTEP : PTRACE_SYSCALL;
  bool loaded = false;  // the exec has happened: the program runs
  std::vector<code_range> own;
  std::map<pid_t, thread_state> threads;
  threads[child].started = true;
  int program_status = -1;
  ptrace(PTRACE_CONT, child, nullptr, nullptr);
  for (;;) {
    pid_t pid = waitpid(-1, &status, __WALL);
    if (pid < 0) {
      if (errno == EINTR) continue;
      break;  // no thread left
    }
    if (WIFEXITED(status) || WIFSIGNALED(status)) {
      threads.erase(pid);
      if (pid == child) program_status = status;
      continue;
    }
    if (!WIFSTOPPED(status)) continue;
    thread_state& t = threads[pid];
    const int sig = WSTOPSIG(status), event = status >> 16;
    int deliver = 0;
    if (sig == SIGTRAP && event == PTRACE_EVENT_EXEC) {
      loaded = true;
      t.in_syscall = true;  // the exit of execve is still to come
      own = own_code(pid);
      if (f.at_exec) f.at_exec(pid);
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_CLONE) {
      // The new thread's first stop may come before or after this one.
    } else if (sig == (SIGTRAP | 0x80)) {
      t.in_syscall = !t.in_syscall;
      if (t.in_syscall) at_syscall_entry(pid, f);
    } else if (sig == SIGSTOP && !t.started) {
      t.started = true;
      if (f.at_new_thread) f.at_new_thread(pid);
    } else if (sig == SIGTRAP && f.steps && loaded) {
      at_step(pid, t, f, own);
    } else if (!is_group_stop(pid, sig)) {
      deliver = sig;
    }
    ptrace(loaded ? resume : PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(deliver));
  }
  return program_status;
}
