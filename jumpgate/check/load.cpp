#include "address.h"
#include "load.h"

#include <errno.h>
#include <signal.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_report.h"
#include "child_shared.h"
#include "group_process.h"
#include "harness.h"
#include "library_file.h"
#include "location.h"

// `main` returns here: one int3, which stops the traced child with eax as
// `main` left it.
extern "C" void jumpgate_check_main_returned();
// Written in assembly so that the int3 is the very first byte at the symbol, with no function
// prologue before it.
asm(".pushsection .text\n"
    ".type jumpgate_check_main_returned, @function\n"
    "jumpgate_check_main_returned:\n"
    "        int3\n"
    ".size jumpgate_check_main_returned, . - jumpgate_check_main_returned\n"
    ".popsection\n");

namespace {

const char main_case[] = "load/main makes no system call and returns 0";

// Lives in memory shared with the child, so the parent can read the reason after the child is
// gone.
struct child_report {
  int ptrace_errno;  // 0: traced
};

[[noreturn]] void traced_child() {
  child_report* rep = child_shared<child_report>();
  rep->ptrace_errno = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno;
  // Exiting instead of stopping is how the parent tells an untraceable child from one that is
  // ready.
  if (rep->ptrace_errno) _exit(5);
  kill(getpid(), SIGSTOP);
  _exit(4);  // never reached: the tracer ends the child
}

// The text is in a static buffer that the next call overwrites, so use it once per message.
const char* place(uint32_t addr) {
  static place_text text;
  text = checked_library().address(addr);
  return text.text;
}

// Runs the stopped child from MAIN_FN with a return into the trap, and
// judges the first stop: the trap with eax 0, and nothing before it.
void judge_main(pid_t pid, uint32_t main_fn, unsigned seconds) {
  user_regs_struct regs;
  if (ptrace(PTRACE_SETOPTIONS, pid, nullptr,
             ptrace_word(PTRACE_O_EXITKILL | PTRACE_O_TRACESYSGOOD)) != 0 ||
      ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) {
    cases_not_run(1, main_case, "cannot trace the child: %s", strerror(errno));
    return;
  }
  // a fresh frame well below the child's own, aligned as a call leaves it
  uint32_t esp = (((uint32_t)regs.esp - 4096) & ~15u) - 4;
  auto return_to = (uint32_t)(uintptr_t)jumpgate_check_main_returned;
  regs.esp = static_cast<int32_t>(esp);
  regs.eip = static_cast<int32_t>(main_fn);
  regs.orig_eax = -1;  // no system call to restart
  if (ptrace(PTRACE_POKEDATA, pid, ptrace_word(esp), ptrace_word(return_to)) != 0 ||
      ptrace(PTRACE_SETREGS, pid, nullptr, &regs) != 0 ||
      ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr) != 0) {
    cases_not_run(1, main_case, "cannot start main in the traced child: %s", strerror(errno));
    return;
  }
  int status = 0;
  if (waitpid(pid, &status, 0) != pid) {
    cases_not_run(1, main_case, "cannot wait for the traced child: %s", strerror(errno));
    return;
  }
  if (!WIFSTOPPED(status)) {
    case_failed(main_case, "the child ended while main ran (wait status %#x)", status);
    return;
  }
  ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
  auto eip = (uint32_t)regs.eip;
  int sig = WSTOPSIG(status);
  if (sig == (SIGTRAP | 0x80))
    case_failed(main_case, "made system call %ld at %s", regs.orig_eax, place(eip));
  else if (sig == SIGTRAP && eip == return_to + 1 && regs.eax == 0)
    case_passed();
  else if (sig == SIGTRAP && eip == return_to + 1)
    case_failed(main_case, "returned %ld", regs.eax);
  else if (is_time_limit(sig))
    case_failed(main_case, "did not return within %u s; interrupted at eip=%s", seconds,
                place(eip));
  else
    case_failed(main_case, "stopped by signal %d (%s) at %s", sig, strsignal(sig), place(eip));
}

void check_main(uint32_t main_fn, double case_seconds) {
  set_stage("calling main");
  // Cut to whole seconds and raised by one, so the limit is not 0: 0.2 gives 1, and 2.5 gives 3.
  auto seconds = (unsigned)case_seconds + 1;
  // Done before the fork, so that the shared memory is already mapped when the child inherits it.
  child_shared<child_report>()->ptrace_errno = 0;
  pid_t pid = fork_case_child(seconds);
  if (pid < 0) {
    cases_not_run(1, main_case, "cannot start a child: %s", strerror(errno));
    return;
  }
  if (pid == 0) traced_child();
  int status = 0;
  waitpid(pid, &status, 0);
  if (WIFSTOPPED(status))
    judge_main(pid, main_fn, seconds);
  else if (int e = child_shared<child_report>()->ptrace_errno)
    cases_not_run(1, main_case,
                  "ptrace is not available here (%s), so main cannot be run stopped at its "
                  "first system call",
                  strerror(e));
  else
    cases_not_run(1, main_case, "the child ended before it could be traced");
  // judge_main can leave the child stopped, and it would stay so; it is killed here and then
  // reaped.
  kill(pid, SIGKILL);
  waitpid(pid, nullptr, 0);
}

}  // namespace

void run_load_group(double case_seconds) {
  plan_cases(2);
  static environment env;
  line_buffer why;
  if (!load_library(env, why)) {
    if (const char* shortage = descriptor_shortage()) {
      cases_not_run(2, "load", "%s; %s", why.text, shortage);
      return;
    }
    case_failed("load/the file named is the object loaded", "%s", why.text);
    cases_not_run(1, main_case, "the library did not load");
    return;
  }
  case_passed();
  check_main(env.lib.main_fn, case_seconds);
}
