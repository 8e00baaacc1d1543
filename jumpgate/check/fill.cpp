#include "address.h"
#include "fill.h"

#include <errno.h>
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

// A stub's path to its fall-back is a dozen instructions, a fill at most
// 512 no-ops: anything longer is going round in circles.
const unsigned max_steps = 2048;
const uint32_t long_nop_length = 15;

// What the child tells its tracer before it stops.
struct child_report {
  int ptrace_errno;  // 0: traced
  uint16_t gs;       // the selector of its slot segment
};

void put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

// user_regs_struct keeps each register in a `long`: the register's 32 bits
// as that field holds them.
long reg(uint32_t value) {
  return static_cast<int32_t>(value);
}

// Gives itself a slot segment and a page whose block has both entry
// points and every header word absent, so that each header-reading stub
// falls back; then waits, stopped, for the tracer to set the registers.
[[noreturn]] void traced_child(environment& env) {
  child_report* rep = child_shared<child_report>();
  jg_thread t;
  if (jg_thread_init(&t) != 0) _exit(3);
  environment_writable_in_child(env);
  uint32_t block = (uint32_t)(uintptr_t)env.arena + 0x40000;
  uint32_t target = (uint32_t)(uintptr_t)env.arena + 0x80000 + 0x234;
  *jg_entry_of(target) = page_entry{block, 0x120, 0x240};
  uint8_t* header = at_address(block);
  put32(header + JUMPGATE_BLOCK_PLT_OFF, JUMPGATE_PLT_OFF_ABSENT);
  put32(header + JUMPGATE_BLOCK_RET_OFF, JUMPGATE_RET_OFF_ABSENT);
  put32(header + JUMPGATE_BLOCK_RET_LOCAL_OFF, JUMPGATE_RET_LOCAL_OFF_ABSENT);
  *jg_slots(&t) = thread_slot_block{target, 1, 2, 3, 4, 5};
  rep->gs = t.selector;
  rep->ptrace_errno = ptrace(PTRACE_TRACEME, 0, nullptr, nullptr) == 0 ? 0 : errno;
  if (rep->ptrace_errno) _exit(5);
  kill(getpid(), SIGSTOP);
  _exit(4);  // never reached: the tracer ends the child
}

struct tracee {
  pid_t pid = -1;
  user_regs_struct regs;  // as the tracer set them at the entry
  bool refused = false;   // the system refused the child: the case cannot run here
};

// Starts a traced child stopped at ENTRY with every register chosen.
// False when it cannot: ERROR is then the child's ptrace errno, or 0 with
// WHY saying what else went wrong.
bool start_traced(environment& env, uint32_t entry, tracee& t, int& error, line_buffer& why) {
  error = 0;
  child_shared<child_report>()->ptrace_errno = 0;
  // the case time limit, in whole seconds
  pid_t pid = fork_case_child((unsigned)env.case_seconds + 1);
  if (pid < 0) {
    why.add("cannot start a child: %s", strerror(errno));
    t.refused = true;
    return false;
  }
  if (pid == 0) traced_child(env);
  int status = 0;
  if (waitpid(pid, &status, 0) != pid || !WIFSTOPPED(status)) {
    error = child_shared<child_report>()->ptrace_errno;
    if (!error) why.add("the child did not stop for its tracer (wait status %#x)", status);
    return false;
  }
  t.pid = pid;
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, ptrace_word(PTRACE_O_EXITKILL));
  ptrace(PTRACE_GETREGS, pid, nullptr, &t.regs);
  t.regs.eip = reg(entry);
  t.regs.orig_eax = -1;  // no system call to restart
  t.regs.eax = reg(0xaaaa2001);
  t.regs.ecx = reg(0xcccc2002);
  t.regs.edx = reg(0xdddd2003);
  t.regs.ebx = reg(0xbbbb2004);
  t.regs.ebp = reg(0xbebe2005);
  t.regs.esi = reg(0x5e5e2006);
  t.regs.edi = reg(0xd1d12007);
  t.regs.eflags = reg(JG_EFLAGS_USER | JG_EFLAGS_STATUS);
  t.regs.xgs = child_shared<child_report>()->gs;
  if (ptrace(PTRACE_SETREGS, pid, nullptr, &t.regs) != 0) {
    why.add("cannot set the child's registers: %s", strerror(errno));
    return false;
  }
  return true;
}

void end_traced(tracee& t) {
  if (t.pid > 0) {
    kill(t.pid, SIGKILL);
    waitpid(t.pid, nullptr, 0);
    t.pid = -1;
  }
}

// One instruction; false with what stopped the child instead.
bool step(tracee& t, user_regs_struct& r, line_buffer& why) {
  int status = 0;
  if (ptrace(PTRACE_SINGLESTEP, t.pid, nullptr, nullptr) != 0 ||
      waitpid(t.pid, &status, 0) != t.pid) {
    why.add("cannot single-step the child: %s", strerror(errno));
    return false;
  }
  if (!WIFSTOPPED(status)) {
    why.add("the child ended (wait status %#x)", status);
    t.pid = -1;
    return false;
  }
  ptrace(PTRACE_GETREGS, t.pid, nullptr, &r);
  if (WSTOPSIG(status) != SIGTRAP) {
    why.add("signal %d (%s) at %s", WSTOPSIG(status), strsignal(WSTOPSIG(status)),
            checked_library().address((uint32_t)r.eip).text);
    return false;
  }
  return true;
}

const char* place(uint32_t addr) {
  static place_text texts[4];
  static unsigned next;
  place_text& t = texts[next++ % 4];
  t = checked_library().address(addr);
  return t.text;
}

// Everything but eip as at BEFORE; TF and RF belong to the single-stepping.
void compare_unchanged(const user_regs_struct& before, const user_regs_struct& now,
                       line_buffer& why) {
  const struct {
    const char* name;
    long before, now;
  } regs[] = {
      {"eax", before.eax, now.eax}, {"ecx", before.ecx, now.ecx}, {"edx", before.edx, now.edx},
      {"ebx", before.ebx, now.ebx}, {"esp", before.esp, now.esp}, {"ebp", before.ebp, now.ebp},
      {"esi", before.esi, now.esi}, {"edi", before.edi, now.edi}, {"cs", before.xcs, now.xcs},
      {"ss", before.xss, now.xss},  {"ds", before.xds, now.xds},  {"es", before.xes, now.xes},
      {"fs", before.xfs, now.xfs},  {"gs", before.xgs, now.xgs},
  };
  for (const auto& r : regs)
    if (r.before != r.now)
      why.add(" %s %08lx to %08lx;", r.name, (unsigned long)r.before, (unsigned long)r.now);
  if ((before.eflags ^ now.eflags) & ~(JG_EFLAGS_TF | JG_EFLAGS_RF))
    why.add(" eflags %08lx to %08lx;", (unsigned long)before.eflags, (unsigned long)now.eflags);
}

// The child is at STUB's exported address with registers AT_EXPORT: each
// step must take the next no-op of the fill, changing nothing, until the
// first instruction.
bool run_fill(tracee& t, const environment& env, stub_id stub, const user_regs_struct& at_export,
              unsigned& steps, line_buffer& why) {
  uint32_t exported = env.lib.stub[stub];
  uint32_t first = env.lib.base + stub_table[stub].boundary;
  for (uint32_t at = exported; at != first;) {
    uint32_t expected = at == exported ? exported + long_nop_length : at + 1;
    if (++steps > max_steps) {
      why.add("more than %u steps without reaching %s", max_steps, place(first));
      return false;
    }
    user_regs_struct r;
    if (!step(t, r, why)) return false;
    if ((uint32_t)r.eip != expected) {
      why.add("the step from %s went to %s, expected %s (%s)", place(at), place((uint32_t)r.eip),
              place(expected), at == exported ? "past the 15-byte no-op" : "the next no-op byte");
      return false;
    }
    line_buffer changed;
    compare_unchanged(at_export, r, changed);
    if (!changed.empty()) {
      why.add("the step from %s changed%s", place(at), changed.text);
      return false;
    }
    at = expected;
  }
  return true;
}

// A case whose traced child did not start: not run when the system
// refused it, left to the caller's count when ptrace is not available.
void not_started(const char* name, const tracee& t, int untraced, const line_buffer& why) {
  if (t.refused)
    cases_not_run(1, name, "%s", why.text);
  else if (!untraced)
    case_failed(name, "%s", why.text);
}

void verdict(const char* name, bool passed, const line_buffer& why) {
  if (passed)
    case_passed();
  else
    case_failed(name, "%s", why.text);
}

// Entered at its exported address, STUB runs its fill into its first
// instruction.
void exported_entry_case(environment& env, stub_id stub, int& untraced) {
  char name[128];
  snprintf(name, sizeof name, "fill/%s@export: the fill runs into the first instruction",
           stub_table[stub].name);
  tracee t;
  line_buffer why;
  unsigned steps = 0;
  if (!start_traced(env, env.lib.stub[stub], t, untraced, why)) {
    not_started(name, t, untraced, why);
    end_traced(t);
    return;
  }
  bool passed = run_fill(t, env, stub, t.regs, steps, why);
  end_traced(t);
  verdict(name, passed, why);
}

// Entered at its first instruction with its header word absent, STUB
// leaves its code for the exported address of its fall-back stub, and from
// there runs that stub's fill.
void fallback_case(environment& env, stub_id stub, int& untraced) {
  stub_id to = stub_table[stub].fallback;
  const bool has_fill = stub_table[to].exported_before_boundary;
  char name[160];
  snprintf(name, sizeof name, "fill/%s: the fall-back enters %s at its exported address%s",
           stub_table[stub].name, stub_table[to].name,
           has_fill ? " and runs its fill" : ", its first instruction");
  uint32_t first = env.lib.base + stub_table[stub].boundary;
  tracee t;
  line_buffer why;
  if (!start_traced(env, first, t, untraced, why)) {
    not_started(name, t, untraced, why);
    end_traced(t);
    return;
  }
  uint32_t at = first;
  user_regs_struct r = t.regs;
  unsigned steps = 0;
  bool passed = false;
  while (at >= first && at - first < JUMPGATE_STUB_ALIGN) {
    if (++steps > max_steps) {
      why.add("more than %u steps inside %s", max_steps, stub_table[stub].name);
      break;
    }
    uint32_t from = at;
    if (!step(t, r, why)) break;
    at = (uint32_t)r.eip;
    if (at >= first && at - first < JUMPGATE_STUB_ALIGN) continue;
    uint32_t exported = env.lib.stub[to];
    uint32_t to_first = env.lib.base + stub_table[to].boundary;
    if (at == exported)
      passed = run_fill(t, env, to, r, steps, why);
    else if (at == to_first)
      why.add(
          "the fall-back went from %s to %s, the first instruction of %s, past its "
          "fill; expected its exported address %s",
          place(from), place(at), stub_table[to].name, place(exported));
    else
      why.add(
          "control left %s from %s for %s; expected the fall-back to %s's exported "
          "address %s",
          stub_table[stub].name, place(from), place(at), stub_table[to].name, place(exported));
  }
  end_traced(t);
  if (!passed && why.empty()) why.add("no fall-back seen");
  verdict(name, passed, why);
}

}  // namespace

void run_fill_steps(environment& env) {
  child_shared<child_report>();  // mapped before the first fork, so that children share it
  int untraced = 0;
  unsigned planned = 0, done = 0;
  for (int s = 0; s < stub_count; ++s)
    planned += stub_table[s].exported_before_boundary + (stub_table[s].fallback != stub_count);
  plan_cases(planned);
  for (int s = 0; s < stub_count && !untraced; ++s)
    if (stub_table[s].exported_before_boundary) {
      exported_entry_case(env, (stub_id)s, untraced);
      done += !untraced;
    }
  for (int s = 0; s < stub_count && !untraced; ++s)
    if (stub_table[s].fallback != stub_count) {
      fallback_case(env, (stub_id)s, untraced);
      done += !untraced;
    }
  if (untraced)
    cases_not_run(planned - done, "fill",
                  "ptrace is not available here (%s), so the path "
                  "through the fill cannot be single-stepped",
                  strerror(untraced));
}
