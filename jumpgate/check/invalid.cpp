// The invalid group: the invalid path of every stub at every entry point,
// each in a child process of its own (it ends the thread, and the process
// with it).
#include "address.h"
#include "groups.h"

#include <errno.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/ptrace.h>
#include <sys/user.h>
#include <sys/wait.h>
#include <unistd.h>

#include "case_report.h"
#include "child_shared.h"
#include "group_process.h"
#include "location.h"

namespace {

// What the child tells the parent about itself before it enters the stub.
struct child_report {
  int ptrace_errno;  // 0: traced
  int thread_errno;  // the second thread could not be started: why
  uint16_t cs, ss, ds, es, fs, gs;
};

const int no_thread_status = 3;  // a child whose second thread was refused

[[noreturn]] void thread_refused(int error) {
  child_shared<child_report>()->thread_errno = error;
  _exit(no_thread_status);
}

// Each child's time limit, in whole seconds (the case time limit rounded up).
unsigned child_seconds = 5;

const uint32_t entry_flags = JG_EFLAGS_USER | JG_EFLAGS_DF | JG_EFLAGS_STATUS;

machine_regs entry_regs(const environment& env) {
  machine_regs r = {{0xaaaa1001, 0xcccc1002, 0xdddd1003, 0xbbbb1004, default_esp(env), 0xbebe1005,
                     0x5e5e1006, 0xd1d11007}};
  return r;
}

// Fills the table entry of a page without a block (offsets set all the
// same) and the slots, then enters STUB. Returns only if the stub does.
void enter_invalid(environment& env, jg_thread& t, stub_id stub, bool at_boundary, jg_exit& out) {
  environment_writable_in_child(env);
  uint32_t target = (uint32_t)(uintptr_t)env.arena + 0x90000;
  *jg_entry_of(target) = page_entry{0, 0x10, 0x20};
  thread_slot_block* s = jg_slots(&t);
  *s = thread_slot_block{target, 1, 2, 3, 4, 5};
  machine_regs r = entry_regs(env);
  jg_regs in;
  memcpy(&in, r.r, sizeof r.r);
  in.eflags = entry_flags;
  jg_enter(&t, entry_point(env, stub, at_boundary), &in, &out);
}

[[noreturn]] void single_thread_child(environment& env, stub_id stub, bool at_boundary) {
  child_report* rep = child_shared<child_report>();
  jg_thread t;
  if (jg_thread_init(&t) != 0) _exit(3);
  __asm__ volatile("movw %%cs, %0" : "=r"(rep->cs));
  __asm__ volatile("movw %%ss, %0" : "=r"(rep->ss));
  __asm__ volatile("movw %%ds, %0" : "=r"(rep->ds));
  __asm__ volatile("movw %%es, %0" : "=r"(rep->es));
  __asm__ volatile("movw %%fs, %0" : "=r"(rep->fs));
  rep->gs = t.selector;
  rep->ptrace_errno = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno;
  if (rep->ptrace_errno == 0) kill(getpid(), SIGSTOP);
  jg_exit out;
  enter_invalid(env, t, stub, at_boundary, out);
  _exit(4);  // the stub came back: it did not end the thread
}

void describe_status(line_buffer& b, int status) {
  if (WIFEXITED(status))
    b.add("exit status %d", WEXITSTATUS(status));
  else if (WIFSIGNALED(status) && is_time_limit(WTERMSIG(status)))
    b.add("no end within %u s (killed at its time limit)", child_seconds);
  else if (WIFSIGNALED(status))
    b.add("killed by signal %d", WTERMSIG(status));
  else
    b.add("wait status %#x", status);
}

// Follows a traced child to the exit system call inside the library and
// checks the registers there. Leaves the child running to its end.
void check_syscall_registers(environment& env, pid_t pid, const char* name, int& status) {
  const child_report& rep = *child_shared<child_report>();
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, ptrace_word(PTRACE_O_TRACESYSGOOD | PTRACE_O_EXITKILL));
  line_buffer why;
  bool seen = false;
  for (int stops = 0; stops < 1000; ++stops) {
    ptrace(PTRACE_SYSCALL, pid, nullptr, nullptr);
    if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) break;
    user_regs_struct regs;
    ptrace(PTRACE_GETREGS, pid, nullptr, &regs);
    if (WSTOPSIG(status) != (SIGTRAP | 0x80)) {
      why.add(" expected the exit system call; actual: signal %d%s at eip=%s;", WSTOPSIG(status),
              is_time_limit(WSTOPSIG(status)) ? " (its time limit)" : "",
              checked_library().address((uint32_t)regs.eip).text);
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      break;
    }
    uint32_t eip = (uint32_t)regs.eip;
    if (!checked_library().contains(eip) || eip - env.lib.base < JUMPGATE_IMAGE_LOOKUP)
      continue;  // a system call of the host code, not the stub's
    seen = true;
    machine_regs r = entry_regs(env);
    const struct {
      const char* name;
      uint32_t actual, expected;
    } at_call[] = {
        {"eax (system call number)", (uint32_t)regs.orig_eax, 1},
        {"ebx (status)", (uint32_t)regs.ebx, JUMPGATE_INVALID_STATUS},
        {"edi", (uint32_t)regs.edi, r.r[r_edi]},
        {"ebp", (uint32_t)regs.ebp, r.r[r_ebp]},
        {"esp", (uint32_t)regs.esp, r.r[r_esp]},
    };
    for (const auto& c : at_call)
      if (c.actual != c.expected)
        why.add(" %s expected %08x actual %08x;", c.name, c.expected, c.actual);
    if (((uint32_t)regs.eflags ^ entry_flags) & ~JG_EFLAGS_NOT_COMPARED)
      why.add(" eflags expected %08x actual %08lx (outside the status flags);", entry_flags,
              (unsigned long)regs.eflags);
    if (regs.xcs != rep.cs || regs.xss != rep.ss || regs.xds != rep.ds || regs.xes != rep.es ||
        regs.xfs != rep.fs || regs.xgs != rep.gs)
      why.add(
          " segment registers expected cs=%x ss=%x ds=%x es=%x fs=%x gs=%x, actual "
          "cs=%lx ss=%lx ds=%lx es=%lx fs=%lx gs=%lx;",
          rep.cs, rep.ss, rep.ds, rep.es, rep.fs, rep.gs, (unsigned long)regs.xcs,
          (unsigned long)regs.xss, (unsigned long)regs.xds, (unsigned long)regs.xes,
          (unsigned long)regs.xfs, (unsigned long)regs.xgs);
    ptrace(PTRACE_CONT, pid, nullptr, nullptr);
    waitpid(pid, &status, 0);
    break;
  }
  if (!seen && why.empty()) {
    why.add(" no system call from the library; the child ended with ");
    describe_status(why, status);
  }
  if (why.empty())
    case_passed();
  else
    case_failed(name, "%s", why.text + 1);
}

// ptrace_errno of the first child that could not be traced, for the report.
int untraced_errno;
unsigned untraced;  // cases whose registers could not be read

void single_thread_case(environment& env, stub_id stub, bool at_boundary) {
  char name[128];
  snprintf(name, sizeof name, "invalid/%s@%s: exit status 66", stub_table[stub].name,
           entry_names[at_boundary]);
  set_stage("%s", name);
  child_shared<child_report>()->ptrace_errno = 0;
  pid_t pid = fork_case_child(child_seconds);
  if (pid < 0) {
    cases_not_run(2, name, "cannot fork: %s", strerror(errno));
    return;
  }
  if (pid == 0) single_thread_child(env, stub, at_boundary);
  int status = 0;
  waitpid(pid, &status, 0);
  char registers[128];
  snprintf(registers, sizeof registers, "invalid/%s@%s: registers at the exit system call",
           stub_table[stub].name, entry_names[at_boundary]);
  if (WIFSTOPPED(status)) {
    check_syscall_registers(env, pid, registers, status);
  } else if (int e = child_shared<child_report>()->ptrace_errno) {
    untraced_errno = e;
    ++untraced;
  } else {
    cases_not_run(1, registers, "the child ended before it could be traced");
  }
  if (WIFEXITED(status) && WEXITSTATUS(status) == JUMPGATE_INVALID_STATUS) {
    case_passed();
  } else {
    line_buffer why;
    describe_status(why, status);
    case_failed(name, "expected exit status 66; actual %s", why.text);
  }
}

struct thread_job {
  environment* env;
  stub_id stub;
  pthread_t other;
};

void* enter_on_new_thread(void* arg) {
  thread_job& job = *static_cast<thread_job*>(arg);
  jg_thread t;
  if (jg_thread_init(&t) != 0) _exit(3);
  jg_exit out;
  enter_invalid(*job.env, t, job.stub, false, out);
  _exit(4);
}

void* outlive_main_thread(void* arg) {
  thread_job& job = *static_cast<thread_job*>(arg);
  pthread_join(job.other, nullptr);
  _exit(7);
}

// A thread other than the first ends in the stub; the first waits for it
// and ends the process with 0.
[[noreturn]] void second_thread_child(environment& env, stub_id stub) {
  static thread_job job = {&env, stub, {}};
  pthread_t t;
  if (int e = pthread_create(&t, nullptr, enter_on_new_thread, &job)) thread_refused(e);
  pthread_join(t, nullptr);
  _exit(0);
}

// The first thread ends in the stub; a second one waits for it to be gone
// and ends the process with 7.
[[noreturn]] void first_thread_child(environment& env, stub_id stub) {
  static thread_job job = {&env, stub, pthread_self()};
  pthread_t t;
  if (int e = pthread_create(&t, nullptr, outlive_main_thread, &job)) thread_refused(e);
  jg_thread th;
  if (jg_thread_init(&th) != 0) _exit(3);
  jg_exit out;
  enter_invalid(env, th, stub, false, out);
  _exit(4);
}

void thread_case(environment& env, stub_id stub, bool first_thread) {
  char name[128];
  snprintf(name, sizeof name, "invalid/%s: the %s thread ends, another goes on",
           stub_table[stub].name, first_thread ? "first" : "second");
  set_stage("%s", name);
  child_shared<child_report>()->thread_errno = 0;
  pid_t pid = fork_case_child(child_seconds);
  if (pid < 0) {
    cases_not_run(1, name, "cannot fork: %s", strerror(errno));
    return;
  }
  if (pid == 0) {
    if (first_thread) first_thread_child(env, stub);
    second_thread_child(env, stub);
  }
  int status = 0;
  waitpid(pid, &status, 0);
  int expected = first_thread ? 7 : 0;
  int refused = child_shared<child_report>()->thread_errno;
  if (WIFEXITED(status) && WEXITSTATUS(status) == no_thread_status && refused) {
    cases_not_run(1, name, "cannot start a second thread: %s", strerror(refused));
  } else if (WIFEXITED(status) && WEXITSTATUS(status) == expected) {
    case_passed();
  } else {
    line_buffer why;
    describe_status(why, status);
    case_failed(name, "expected exit status %d from the surviving thread; actual %s%s", expected,
                why.text,
                WIFEXITED(status) && WEXITSTATUS(status) == 66 ? " (the whole process ended)" : "");
  }
}

}  // namespace

void run_invalid_group(environment& env) {
  unsigned seconds = (unsigned)env.case_seconds;
  child_seconds = seconds < env.case_seconds ? seconds + 1 : seconds ? seconds : 1;
  const unsigned entries = 2 * stub_count - 1;
  plan_cases(2 * entries + 2 * stub_count);
  child_shared<child_report>();  // mapped before the first fork, so that children share it
  for (int s = 0; s < stub_count; ++s) {
    single_thread_case(env, (stub_id)s, false);
    if (s != stub_lookup) single_thread_case(env, (stub_id)s, true);
  }
  if (untraced)
    cases_not_run(untraced, "invalid/registers at the exit system call",
                  "ptrace is not available here (%s), so the registers at the system "
                  "call cannot be read; the exit status was checked",
                  strerror(untraced_errno ? untraced_errno : ENOSYS));
  for (int s = 0; s < stub_count; ++s) {
    thread_case(env, (stub_id)s, false);
    thread_case(env, (stub_id)s, true);
  }
}
