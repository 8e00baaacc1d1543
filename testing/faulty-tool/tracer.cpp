#include "tracer.h"

#include "own_code.h"

#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <map>
#include <string>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

namespace {

constexpr long trap_flag = 1 << 8;

struct thread_state {
  bool started = false;     // its first stop has been seen
  bool in_syscall = false;  // between a system call's entry and its exit stop
  bool stepping = false;    // single-stepped, else it runs free to a breakpoint
  unsigned flip_now = 0;    // flags to flip at its next stop
};

// Single-stepping is slow, so only the program's own code is stepped: it
// runs free to a breakpoint at main, and from each call out of its own
// code to one at the address the call returns to. What the libraries call
// back in the program's code (a thread's start, a comparison) runs free.
class breakpoints {
 public:
  void set(pid_t pid, uintptr_t at) {
    if (at == 0 || saved_.count(at)) return;
    errno = 0;
    long word = ptrace(PTRACE_PEEKTEXT, pid, reinterpret_cast<void*>(at), nullptr);
    if (errno != 0) return;
    saved_[at] = word;
    ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(at),
           reinterpret_cast<void*>((word & ~0xffL) | 0xcc));
  }
  // At a SIGTRAP: true when it is one of ours, which is then taken away
  // and the thread put back on the instruction it replaced.
  bool hit(pid_t pid, user_regs_struct& regs) {
    auto it = saved_.find(static_cast<uintptr_t>(regs.eip - 1));
    if (it == saved_.end()) return false;
    ptrace(PTRACE_POKETEXT, pid, reinterpret_cast<void*>(it->first),
           reinterpret_cast<void*>(it->second));
    saved_.erase(it);
    regs.eip -= 1;
    ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
    return true;
  }

 private:
  std::map<uintptr_t, long> saved_;
};

// Where a call out of the program's own code returns to: the word on top
// of the stack, or, entering the lazy binder through the procedure linkage
// table, the third (after the binder's two arguments).
uintptr_t return_address(pid_t pid, const user_regs_struct& regs, const own_code& own) {
  for (int i = 0; i < 3; ++i) {
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, reinterpret_cast<void*>(regs.esp + 4 * i), nullptr);
    if (errno != 0) return 0;
    if (own.contains(static_cast<uintptr_t>(word))) return static_cast<uintptr_t>(word);
  }
  return 0;
}

// At a single-step stop: the flips due from the instruction just run,
// then the instruction about to run, if it is one the fault meets; out of
// the program's own code, the thread runs free to where it comes back.
void at_step(pid_t pid, thread_state& t, const fault& f, const own_code& own, breakpoints& marks) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
  bool changed = false;
  if (t.flip_now) {
    regs.eflags ^= t.flip_now;
    t.flip_now = 0;
    changed = true;
  }
  if (own.contains(static_cast<uintptr_t>(regs.eip))) {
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
  } else if (own.main_at != 0) {
    t.stepping = false;
    marks.set(pid, return_address(pid, regs, own));
    // Stepped through the kernel's fast system call entry, the trap flag
    // comes back as the program's own, and would stay set as it runs free.
    regs.eflags &= ~trap_flag;
    changed = true;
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

bool breakpoint_hit(pid_t pid, breakpoints& marks) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return false;
  return marks.hit(pid, regs);
}

// A trap of the processor's, not a signal that someone sent: a step that
// came after all; the thread runs on free.
bool stray_step(pid_t pid) {
  siginfo_t info;
  if (ptrace(PTRACE_GETSIGINFO, pid, nullptr, &info) != 0 || info.si_code == SI_USER ||
      info.si_code == SI_TKILL || info.si_code == SI_QUEUE)
    return false;
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) == 0 && (regs.eflags & trap_flag)) {
    regs.eflags &= ~trap_flag;
    ptrace(PTRACE_SETREGS, pid, nullptr, &regs);
  }
  return true;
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
  const long options =
      PTRACE_O_TRACESYSGOOD | PTRACE_O_TRACECLONE | PTRACE_O_TRACEEXEC | PTRACE_O_EXITKILL;
  if (ptrace(PTRACE_SETOPTIONS, child, nullptr, reinterpret_cast<void*>(options)) != 0) return -1;

  bool loaded = false;  // the exec has happened: the program runs
  own_code own;
  breakpoints marks;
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
      if (f.at_exec) f.at_exec(pid);
      if (f.steps) {
        own = find_own_code(pid);
        // Without a main to stop at, every instruction is stepped.
        t.stepping = own.main_at == 0;
        marks.set(pid, own.main_at);
      }
    } else if (sig == SIGTRAP && event == PTRACE_EVENT_CLONE) {
      // The new thread's first stop may come before or after this one.
    } else if (sig == (SIGTRAP | 0x80)) {
      t.in_syscall = !t.in_syscall;
      if (t.in_syscall) at_syscall_entry(pid, f);
    } else if (sig == SIGSTOP && !t.started) {
      t.started = true;
      if (f.at_new_thread) f.at_new_thread(pid);
    } else if (sig == SIGTRAP && f.steps && loaded && t.stepping) {
      at_step(pid, t, f, own, marks);
    } else if (sig == SIGTRAP && f.steps && loaded && breakpoint_hit(pid, marks)) {
      t.stepping = true;
    } else if (sig == SIGTRAP && f.steps && loaded && stray_step(pid)) {
    } else if (!is_group_stop(pid, sig)) {
      deliver = sig;
    }
    __ptrace_request resume = PTRACE_CONT;
    if (loaded && f.steps && t.stepping) resume = PTRACE_SINGLESTEP;
    if (loaded && !f.steps) resume = PTRACE_SYSCALL;
    ptrace(resume, pid, nullptr, reinterpret_cast<void*>(deliver));
  }
  return program_status;
}
