#include "group_process.h"

#include <errno.h>
#include <fcntl.h>
#include <initializer_list>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/prctl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <time.h>
#include <ucontext.h>
#include <unistd.h>

#include "case_report.h"
#include "library_file.h"
#include "location.h"
#include "process_maps.h"
#include "unstarved_clock.h"

namespace {

volatile pid_t running_group;  // process group of the running child, 0: none

// Reads the children of process PID (of its first thread, which forks
// them all here) into PIDS; the count, or -1 when the list cannot be read.
// Only calls that a signal handler may make, snprintf aside.
int read_children(pid_t pid, pid_t* pids, int max) {
  char path[64];
  snprintf(path, sizeof path, "/proc/%d/task/%d/children", (int)pid, (int)pid);
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) return -1;
  // Read in small pieces: this runs on the checker's own stack, which may
  // be only a few KiB (a group's stack is its own).
  char text[128];
  int count = 0;
  pid_t child = 0;
  ssize_t n = 0;
  while (count < max && (n = read(fd, text, sizeof text)) > 0) {
    for (ssize_t i = 0; i < n && count < max; ++i) {
      if (text[i] >= '0' && text[i] <= '9') {
        child = child * 10 + (text[i] - '0');
      } else if (child) {
        pids[count++] = child;
        child = 0;
      }
    }
  }
  close(fd);
  if (n < 0) return -1;
  if (child && count < max) pids[count++] = child;
  return count;
}

// Kills every process below PID that its children lists still lead to,
// each stopped first so that it starts no more. Where the checker cannot
// be a subreaper (qemu-user refuses PR_SET_CHILD_SUBREAPER), this is how a
// group's process ends what it started before it ends itself.
void kill_tree(pid_t pid, int depth) {
  pid_t kids[256];
  int n = read_children(pid, kids, 256);
  for (int i = 0; i < n; ++i)
    kill(kids[i], SIGSTOP);
  for (int i = 0; i < n && depth < 64; ++i)
    kill_tree(kids[i], depth + 1);
  for (int i = 0; i < n; ++i)
    kill(kids[i], SIGKILL);
}

void end_with_signal(int sig) {
  pid_t group = running_group;
  if (group > 0) {
    kill_tree(group, 0);
    kill(-group, SIGKILL);
  }
  end_descendants();
  signal(sig, SIG_DFL);
  raise(sig);
}

const int fatal_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGTRAP, SIGABRT, SIGSYS};

// In the child: notes where a fatal signal struck before the process dies
// of it. The library's loader and `main` run on this handler; the stub
// groups replace it for the signals that landings raise.
void record_crash(int sig, siginfo_t* info, void* context) {
  group_record& r = report_record();
  const ucontext_t* uc = static_cast<const ucontext_t*>(context);
  r.crash_signal = sig;
  r.crash_eip = (uint32_t)uc->uc_mcontext.gregs[REG_EIP];
  r.crash_addr = (uint32_t)(uintptr_t)info->si_addr;
  mapping_info m;
  if (mapping_at(r.crash_eip, m) && m.path[0] == '/') {
    r.crash_file_offset = r.crash_eip - m.lo + m.offset;
    r.crash_inode = m.inode;
    memcpy(r.crash_mapping, m.path, sizeof r.crash_mapping);
    r.crash_mapping[sizeof r.crash_mapping - 1] = 0;
  }
  raise(sig);  // the handler is reset: the process ends of the signal
}

void install_crash_recorder() {
  static char stack[64 * 1024];
  stack_t ss = {};
  ss.ss_sp = stack;
  ss.ss_size = sizeof stack;
  sigaltstack(&ss, nullptr);
  struct sigaction sa = {};
  sa.sa_sigaction = record_crash;
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_RESETHAND;
  sigemptyset(&sa.sa_mask);
  for (int sig : fatal_signals)
    sigaction(sig, &sa, nullptr);
}

// The group's body runs on a stack of its own, mapped here: the groups
// need more than a small stack limit (ulimit -s) leaves the main thread,
// and a mapping of this size is not bound by that limit.
const size_t group_stack_bytes = 8u << 20;
void (*group_body)(void*);
void* group_context;

void run_group_body() {
  group_body(group_context);
}

void run_on_own_stack(void (*body)(void*), void* context) {
  group_body = body;
  group_context = context;
  static ucontext_t on_stack, back;
  void* stack = mmap(nullptr, group_stack_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED || getcontext(&on_stack) != 0) {
    body(context);
    return;
  }
  on_stack.uc_stack.ss_sp = stack;
  on_stack.uc_stack.ss_size = group_stack_bytes;
  on_stack.uc_link = &back;
  makecontext(&on_stack, run_group_body, 0);
  swapcontext(&back, &on_stack);
}

[[noreturn]] void start_child(pid_t parent, void (*body)(void*), void* context) {
  setpgid(0, 0);
  prctl(PR_SET_PDEATHSIG, SIGKILL);
  if (getppid() != parent) _exit(126);  // the checker is already gone
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    signal(sig, SIG_DFL);
  install_crash_recorder();
  run_on_own_stack(body, context);
  child_finished();
}

void describe_crash_place(line_buffer& b, const group_record& r) {
  const library_locations& lib = checked_library();
  const char* file = r.crash_mapping;
  uint32_t image_offset;
  if (file[0] && r.crash_inode == library_inode() &&
      lib.image_offset_of(r.crash_file_offset, image_offset)) {
    b.add(" at %s", lib.offset(image_offset).text);
  } else if (file[0]) {
    const char* slash = strrchr(file, '/');
    b.add(" at %s+0x%x", slash ? slash + 1 : file, r.crash_file_offset);
  } else {
    b.add(" at eip=0x%08x", r.crash_eip);
  }
  if (r.crash_signal == SIGSEGV || r.crash_signal == SIGBUS)
    b.add(", address 0x%08x", r.crash_addr);
}

// A group's process killed by SIGKILL that the checker did not send, or
// by SIGXCPU at its CPU time limit, was ended by its environment (a limit,
// the out-of-memory killer, a user); the reason is added to WHY.
bool killed_from_outside(int sig, const rusage& usage, line_buffer& why) {
  double cpu = usage.ru_utime.tv_sec + usage.ru_utime.tv_usec / 1e6 + usage.ru_stime.tv_sec +
               usage.ru_stime.tv_usec / 1e6;
  rlimit limit = {RLIM_INFINITY, RLIM_INFINITY};
  getrlimit(RLIMIT_CPU, &limit);
  if (sig == SIGXCPU && limit.rlim_cur != RLIM_INFINITY && cpu + 0.1 >= (double)limit.rlim_cur) {
    why.add(" at its CPU time limit of %llu s", (unsigned long long)limit.rlim_cur);
    return true;
  }
  if (sig != SIGKILL) return false;
  if (limit.rlim_max != RLIM_INFINITY && cpu + 0.1 >= (double)limit.rlim_max)
    why.add(" at its CPU time hard limit of %llu s", (unsigned long long)limit.rlim_max);
  else
    why.add(" from outside the checker");
  return true;
}

void describe_stage(line_buffer& b, const group_record& r) {
  if (r.stage[0]) b.add(" (during %s)", r.stage);
}

}  // namespace

void supervise_signals() {
  prctl(PR_SET_CHILD_SUBREAPER, 1L, 0L, 0L, 0L);
  for (int sig : {SIGINT, SIGTERM, SIGHUP})
    signal(sig, end_with_signal);
}

void end_descendants() {
  // Each round kills the checker's children; their own children are then
  // the checker's, for the next round. A process that forks as fast as
  // it is killed gives up when it is killed itself.
  for (int round = 0; round < 10000; ++round) {
    pid_t pids[64];
    int n = read_children(getpid(), pids, 64);
    if (n <= 0) break;
    for (int i = 0; i < n; ++i)
      kill(pids[i], SIGKILL);
    for (int i = 0; i < n; ++i)
      waitpid(pids[i], nullptr, 0);
  }
  while (waitpid(-1, nullptr, WNOHANG) > 0) {
  }
}

void child_finished() {
  kill_tree(getpid(), 0);
  report_record().finished = 1;
  if (fflush(stdout) != 0) report_record().write_errno = errno;
  _exit(0);
}

void run_in_child(const char* group, void (*body)(void*), void* context, double stall_seconds) {
  group_record& r = report_record();
  fflush(stdout);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid < 0) {
    cases_not_run(r.planned ? r.planned : 1, group, "cannot start the group's process: %s",
                  strerror(errno));
    return;
  }
  if (pid == 0) start_child(parent, body, context);
  setpgid(pid, pid);  // as the child does itself: whichever runs first
  running_group = pid;

  int status = 0;
  rusage usage = {};
  bool stalled = false;
  unsigned seen = r.progress;
  unstarved_clock since_progress;
  since_progress.start_process(pid);
  for (unsigned tick = 1;; ++tick) {
    pid_t done = wait4(pid, &status, WNOHANG, &usage);
    if (done == pid || (done < 0 && errno != EINTR)) break;
    if (r.progress != seen) {
      seen = r.progress;
      since_progress.start_process(pid);
    } else if (tick % 20 == 0 && since_progress.elapsed() > stall_seconds) {
      stalled = true;
      kill_tree(pid, 0);
      kill(-pid, SIGKILL);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    const timespec pause = {0, 5 * 1000 * 1000};
    nanosleep(&pause, nullptr);
  }
  kill(-pid, SIGKILL);  // whatever the child left running in its group
  end_descendants();    // and wherever else it went
  running_group = 0;

  line_buffer why;
  bool outside = false;  // ended by its environment: not the library's doing
  if (stalled) {
    why.add("made no progress for %g s and was killed", stall_seconds);
  } else if (WIFSIGNALED(status)) {
    int sig = WTERMSIG(status);
    why.add("was killed by signal %d (%s)", sig, strsignal(sig));
    outside = killed_from_outside(sig, usage, why);
    if (!outside && r.crash_signal == sig) describe_crash_place(why, r);
  } else if (WIFEXITED(status) && !(r.finished && WEXITSTATUS(status) == 0)) {
    why.add("ended early with exit status %d", WEXITSTATUS(status));
  }
  if (why.empty()) return;
  describe_stage(why, r);
  unsigned done_cases = (unsigned)(r.passed + r.failed + r.not_run);
  // the group's own line goes out whatever the budget: it says what became of it
  if (outside) {
    ++r.not_run;
    printf("NOT RUN %s: the group's process %s\n", group, why.text);
  } else {
    ++r.failed;
    printf("FAIL %s: the group's process %s\n", group, why.text);
  }
  if (r.planned > done_cases + outside) r.not_run += (int)(r.planned - done_cases - outside);
}

bool is_time_limit(int sig) {
  return sig == SIGALRM || sig == SIGXCPU;
}

pid_t fork_case_child(unsigned seconds) {
  fflush(stdout);
  pid_t parent = getpid();
  pid_t pid = fork();
  if (pid == 0) {
    prctl(PR_SET_PDEATHSIG, SIGKILL);
    if (getppid() != parent) _exit(126);  // the group's process is already gone
    // SECONDS of processor time, so that a busy machine ends no case; the
    // alarm, well after, ends a child that blocks
    rlimit limit;
    if (getrlimit(RLIMIT_CPU, &limit) == 0 &&
        (limit.rlim_cur == RLIM_INFINITY || limit.rlim_cur > seconds)) {
      limit.rlim_cur = seconds;
      setrlimit(RLIMIT_CPU, &limit);
    }
    alarm(4 * seconds + 10);
  }
  return pid;
}
