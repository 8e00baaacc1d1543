#include "address.h"
#include "harness.h"

#include <pthread.h>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include "location.h"
#include "unstarved_clock.h"

namespace {

struct snapshot {
  uint8_t slots[JUMPGATE_SLOTS_END - JUMPGATE_SLOTS_BEGIN];
  page_entry entry;
  uint8_t header[0x20];
};

// What a stub's landing can be told by. A case that does not end is
// interrupted with this signal from the thread that waits for it.
const int interrupt_signal = SIGTRAP;

// One runner thread's view of the cases: shared with the thread that waits.
struct runner {
  environment* env;
  case_source source;
  void* context;
  unsigned next, count;
  volatile unsigned current;
  stub_case c;
  snapshot before;
  jg_thread thread;
  bool thread_ready;
  pid_t tid;                  // the runner thread's, for the interrupt
  volatile bool in_stub;      // between entry and capture
  volatile unsigned entries;  // stub entries so far
  volatile bool interrupted;  // the current case was stopped from outside
  bool stop;                  // no further cases: one did not end
  bool sealed;                // the case's memory is protected, see seal()
  uint8_t* far_header_page;   // a header page outside the arena, sealed too
};

// Where the checker writes what a stub reads at ADDR.
uint8_t* writable(const environment& env, uint32_t addr) {
  if (within(addr, at_address<const void>(JUMPGATE_TABLE_ADDR), JUMPGATE_TABLE_SIZE))
    return env.table_alias + (addr - JUMPGATE_TABLE_ADDR);
  if (within(addr, env.arena, env.arena_size))
    return env.arena_alias + (addr - (uint32_t)(uintptr_t)env.arena);
  return at_address(addr);
}

page_entry* entry_of(const environment& env, const stub_case& c) {
  return reinterpret_cast<page_entry*>(
      writable(env, (uint32_t)(uintptr_t)jg_entry_of(c.world.target)));
}

uint8_t* header_of(const environment& env, const stub_case& c) {
  return writable(env, c.world.entry.block_addr);
}

void put32(uint8_t* p, uint32_t v) {
  memcpy(p, &v, 4);
}

void stage(runner& r) {
  stub_case& c = r.c;
  environment& env = *r.env;
  *entry_of(env, c) = c.world.entry;
  if (c.write_header) {
    uint8_t* h = header_of(env, c);
    put32(h + JUMPGATE_BLOCK_PLT_OFF, c.world.plt_off);
    put32(h + JUMPGATE_BLOCK_RET_OFF, c.world.ret_off);
    put32(h + JUMPGATE_BLOCK_RET_LOCAL_OFF, c.world.ret_local_off);
    memcpy(r.before.header, h, sizeof r.before.header);
  }
  r.before.entry = c.world.entry;
}

// The table and the arena (every block header among them) are read-only
// for good where the stubs see them, and written through aliases of their
// own; the stack is inaccessible (the stubs use none). While a stub runs,
// its slot segment and a header page outside the arena are read-only too.
// So any store, push or pop faults, and names its address, even one that
// writes back the value that was there.
void seal(runner& r) {
  environment& env = *r.env;
  r.sealed = true;
  r.far_header_page = nullptr;
  if (r.c.write_header && !within(r.c.world.entry.block_addr, env.arena, env.arena_size)) {
    r.far_header_page = at_address(r.c.world.entry.block_addr & ~(page - 1));
    mprotect(r.far_header_page, page, PROT_READ);
  }
  r.thread.seal_segment = 1;
}

void unseal(runner& r) {
  if (!r.sealed) return;
  r.sealed = false;
  if (r.far_header_page) mprotect(r.far_header_page, page, PROT_READ | PROT_WRITE);
}

struct sealed_part {
  const char* what;
  const char* rule;
};

// What of the sealed memory ADDR lies in, or null.
const sealed_part* sealed_part_at(const runner& r, uint32_t addr) {
  static const sealed_part table = {"a store to the page table", "the stubs only read it"};
  static const sealed_part block = {"a store to block memory", "the stubs only read it"};
  static const sealed_part segment = {"a store to the gs segment", "the stubs only read it"};
  static const sealed_part stack = {"a use of the stack", "the stubs use none"};
  const environment& env = *r.env;
  if (within(addr, at_address<const void>(JUMPGATE_TABLE_ADDR), JUMPGATE_TABLE_SIZE)) return &table;
  if (within(addr, env.arena, env.arena_size) ||
      (r.far_header_page && within(addr, r.far_header_page, page)))
    return &block;
  if (r.thread_ready && within(addr, r.thread.segment, JG_SEGMENT_SIZE)) return &segment;
  if (within(addr, env.stack - page, env.stack_size + 2 * page)) return &stack;
  return nullptr;
}

void unstage(runner& r) {
  stub_case& c = r.c;
  const environment& env = *r.env;
  page_entry zero = {};
  *entry_of(env, c) = zero;
  if (c.write_header) memset(header_of(env, c), 0, 0x20);
}

void check_memory(runner& r, line_buffer& why) {
  stub_case& c = r.c;
  environment& env = *r.env;
  if (r.thread_ready) {
    const uint8_t* slots = r.thread.segment + JUMPGATE_SLOTS_BEGIN;
    if (memcmp(slots, r.before.slots, sizeof r.before.slots) != 0) why.add(" slots written;");
    for (uint32_t i = JUMPGATE_SLOTS_END; i < JG_SEGMENT_SIZE; ++i)
      if (r.thread.segment[i] != 0) {
        why.add(" gs segment written at 0x%x;", i);
        break;
      }
  }
  if (memcmp(entry_of(env, c), &r.before.entry, sizeof r.before.entry) != 0)
    why.add(" page_entry written;");
  if (c.write_header && memcmp(header_of(env, c), r.before.header, sizeof r.before.header) != 0)
    why.add(" block header written;");
  const uint8_t* ud = at_address<const uint8_t>(env.lib.ud);
  const uint8_t* mapping = at_address<const uint8_t>(env.lib.mapping);
  for (int i = 0; i < JUMPGATE_UD_SIZE; ++i)
    if (ud[i]) {
      why.add(" ud written;");
      break;
    }
  for (int i = 0; i < JUMPGATE_MAPPING_SIZE; ++i)
    if (mapping[i]) {
      why.add(" mapping written;");
      break;
    }
}

void describe_exit(line_buffer& b, const jg_exit& x) {
  const library_locations& lib = checked_library();
  b.add(
      "signal %d at eip=%s addr=%s eax=%08x ecx=%08x edx=%08x ebx=%08x "
      "esp=%08x ebp=%08x esi=%08x edi=%08x eflags=%08x",
      x.signo, lib.address(x.eip).text, lib.address(x.fault_addr).text, x.eax, x.ecx, x.edx, x.ebx,
      x.esp, x.ebp, x.esi, x.edi, x.eflags);
}

void describe_expected(line_buffer& b, const prediction& p) {
  b.add("%s", exit_names[p.kind]);
  if (p.kind != exit_invalid) b.add(" to %08x", p.dest);
}

// Compares a landing with the prediction; fills WHY with every difference.
void compare_landing(const runner& r, const prediction& p, const jg_exit& x, line_buffer& why) {
  const stub_case& c = r.c;
  if (r.interrupted && x.signo == interrupt_signal) {
    why.add(" did not end within %g s; interrupted at eip=%s", r.env->case_seconds,
            checked_library().address(x.eip).text);
    return;
  }
  const sealed_part* part =
      x.signo == SIGSEGV && x.eip != x.fault_addr ? sealed_part_at(r, x.fault_addr) : nullptr;
  if (part) {
    why.add(" %s at 0x%08x by the instruction at %s; %s;", part->what, x.fault_addr,
            checked_library().address(x.eip).text, part->rule);
    return;
  }
  if (p.kind == exit_invalid) {
    why.add(" expected invalid path (thread ends); actual ");
    describe_exit(why, x);
    return;
  }
  if (x.signo != SIGSEGV || x.eip != p.dest || x.fault_addr != p.dest) {
    why.add(" expected %s to %08x with", exit_names[p.kind], p.dest);
    for (int i = 0; i < reg_count; ++i)
      if (!(p.undefined_regs & 1u << i)) why.add(" %s=%08x", reg_names[i], p.regs.r[i]);
    why.add("; actual ");
    describe_exit(why, x);
    return;
  }
  const uint32_t actual[reg_count] = {x.eax, x.ecx, x.edx, x.ebx, x.esp, x.ebp, x.esi, x.edi};
  for (int i = 0; i < reg_count; ++i)
    if (!(p.undefined_regs & 1u << i) && actual[i] != p.regs.r[i])
      why.add(" %s expected %08x actual %08x;", reg_names[i], p.regs.r[i], actual[i]);
  if ((x.eflags ^ c.eflags) & ~JG_EFLAGS_NOT_COMPARED)
    why.add(" eflags expected %08x actual %08x (outside the status flags);", c.eflags, x.eflags);
  const jg_thread& t = r.thread;
  if (x.cs != t.host_cs || x.ss != t.host_ss || x.ds != t.host_ds || x.es != t.host_es ||
      x.fs != t.host_fs || x.gs != t.selector)
    why.add(" segment registers changed: cs=%x ss=%x ds=%x es=%x fs=%x gs=%x;", x.cs, x.ss, x.ds,
            x.es, x.fs, x.gs);
}

void finish_case(runner& r, const jg_exit* landing) {
  unseal(r);
  const stub_case& c = r.c;
  prediction p = predict(c.stub, c.world, c.regs);
  line_buffer why;
  if (c.stated && (p.kind != c.stated_kind || (p.kind != exit_invalid && p.dest != c.stated_dest)))
    why.add(" model predicts %s to %08x, the case states %s to %08x;", exit_names[p.kind], p.dest,
            exit_names[c.stated_kind], c.stated_dest);
  if (landing)
    compare_landing(r, p, *landing, why);
  else if (p.kind != exit_invalid) {
    why.add(" expected ");
    describe_expected(why, p);
    why.add("; actual: the thread ended (invalid path);");
  }
  check_memory(r, why);
  unstage(r);
  if (why.empty())
    case_passed();
  else
    case_failed(c.name, "%s", why.text + 1);
}

bool prepare(runner& r, unsigned index) {
  memset(&r.c, 0, sizeof r.c);
  r.source(index, r.c, r.context);
  set_stage("%s", r.c.name);
  if (r.c.cannot_run) {
    cases_not_run(1, r.c.name, "%s", r.c.cannot_run);
    return false;
  }
  stage(r);
  return true;
}

void* runner_main(void* arg) {
  runner& r = *static_cast<runner*>(arg);
  r.tid = (pid_t)syscall(SYS_gettid);
  r.thread_ready = jg_thread_init(&r.thread) == 0;
  if (!r.thread_ready) return nullptr;
  for (unsigned i = r.next; i < r.count && !r.stop; ++i) {
    r.current = i;
    if (!prepare(r, i)) continue;
    stub_case& c = r.c;
    thread_slot_block* slots = jg_slots(&r.thread);
    slots->target_slot = c.world.target;
    slots->eax_slot = c.world.slots[0];
    slots->ecx_slot = c.world.slots[1];
    slots->edx_slot = c.world.slots[2];
    slots->esi_slot = c.world.slots[3];
    slots->edi_slot = c.world.slots[4];
    memcpy(r.before.slots, slots, sizeof r.before.slots);
    jg_regs in;
    memcpy(&in, c.regs.r, sizeof c.regs.r);
    in.eflags = c.eflags;
    jg_exit landing = {};
    r.interrupted = false;
    seal(r);
    r.entries = r.entries + 1;
    r.in_stub = true;
    jg_enter(&r.thread, entry_point(*r.env, c.stub, c.at_boundary), &in, &landing);
    r.in_stub = false;
    r.thread.seal_segment = 0;
    finish_case(r, &landing);
    if (r.interrupted) r.stop = true;
  }
  r.current = r.stop ? r.current + 1 : r.count;
  jg_thread_release(&r.thread);
  r.thread_ready = false;
  return nullptr;
}

}  // namespace

void run_cases(environment& env, const char* group, unsigned count, case_source source,
               void* context) {
  static runner r;
  memset(&r, 0, sizeof r);
  r.env = &env;
  r.source = source;
  r.context = context;
  r.count = count;
  r.next = 0;
  plan_cases(count);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  // our own stack, mapped before the foreign mappings were noted, so that
  // no landing place is chosen inside it
  pthread_attr_setstack(&attr, env.runner_stack, env.runner_stack_size);
  while (r.next < count && !r.stop) {
    r.current = r.next;
    pthread_t tid;
    if (pthread_create(&tid, &attr, runner_main, &r) != 0) {
      cases_not_run(count - r.next, group, "cannot start a runner thread");
      break;
    }
    // the case time limit runs on the runner's own unstarved clock
    unstarved_clock in_case;
    unsigned timed_entry = 0;
    for (;;) {
      timespec deadline;
      clock_gettime(CLOCK_REALTIME, &deadline);
      deadline.tv_nsec += 20 * 1000 * 1000;
      if (deadline.tv_nsec >= 1000000000) {
        deadline.tv_sec += 1;
        deadline.tv_nsec -= 1000000000;
      }
      if (pthread_timedjoin_np(tid, nullptr, &deadline) == 0) break;
      if (!r.in_stub || r.interrupted) continue;
      if (r.entries != timed_entry) {
        timed_entry = r.entries;
        in_case.start_thread(r.tid);
      } else if (in_case.elapsed() > env.case_seconds) {
        r.interrupted = true;
        syscall(SYS_tgkill, getpid(), r.tid, interrupt_signal);
      }
    }
    if (r.stop) {
      if (r.current < count)
        cases_not_run(count - r.current, group, "the group stopped after a case that did not end");
      break;
    }
    if (r.current >= count) break;
    // A runner that ends early either died in a stub or never got its
    // segment, and then ran no case (R.C still holds the one before).
    if (!r.in_stub) {
      cases_not_run(count - r.next, group, "cannot give the runner thread a gs slot segment");
      break;
    }
    // The runner ended inside a stub: the invalid path of case `current`.
    r.in_stub = false;
    finish_case(r, nullptr);
    if (r.thread_ready) {
      jg_thread_discard(&r.thread);
      r.thread_ready = false;
    }
    r.next = r.current + 1;
  }
  pthread_attr_destroy(&attr);
}
