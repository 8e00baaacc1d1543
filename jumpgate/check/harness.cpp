#include "address.h"
#include "harness.h"

#include <errno.h>
#include <initializer_list>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/sysmacros.h>
#include <time.h>
#include <unistd.h>

#include "library_file.h"
#include "location.h"
#include "process_maps.h"
#include "unstarved_clock.h"

const char* const entry_names[2] = {"export", "boundary"};

namespace {

const uint32_t arena_bytes = 1u << 20;
const uint32_t stack_bytes = 2 * 4096;
const uint32_t runner_stack_bytes = 256 * 1024;
const uint32_t page = 4096;
// Keep landing places this far from mappings that are not ours, so that a
// faulty stub that misses its destination by a 16-bit offset still lands in
// memory that cannot run.
const uint32_t foreign_margin = 0x20000;

bool within(uint32_t addr, const void* base, uint32_t size) {
  uint32_t lo = (uint32_t)(uintptr_t)base;
  return addr >= lo && addr - lo < size;
}

// The memory the checker maps itself, none of it executable.
bool is_own(const environment& env, uint32_t addr) {
  if (within(addr, at_address<const void>(JUMPGATE_TABLE_ADDR), JUMPGATE_TABLE_SIZE) ||
      within(addr, env.arena, env.arena_size) ||
      within(addr, env.stack - page, env.stack_size + 2 * page) ||
      within(addr, env.unreadable, page))
    return true;
  for (unsigned i = 0; i < env.extra_count; ++i)
    if (addr >= env.extra_lo[i] && addr <= env.extra_hi[i]) return true;
  return false;
}

// Records every mapping that is not ours. Executable permission cannot be
// told from /proc/self/maps everywhere (an emulator may show its own view of
// the page protections), so anything mapped is kept away from.
// The main stack also owns the room it may grow into: a jump below it, up
// to the stack size limit, makes the kernel extend the stack there (with
// execute permission when the loader made the stack executable).
bool note_foreign(const mapping_info& m, void* context) {
  environment& env = *static_cast<environment*>(context);
  if (is_own(env, m.lo)) return true;
  if (env.foreign_count == environment::max_foreign) return false;
  uint32_t lo = m.lo;
  if (strcmp(m.path, "[stack]") == 0) {
    rlimit limit;
    uint64_t room = 1u << 30;  // an unlimited stack: keep a quarter of the space free
    if (getrlimit(RLIMIT_STACK, &limit) == 0 && limit.rlim_cur < room) room = limit.rlim_cur;
    lo = m.lo > room ? m.lo - (uint32_t)room : 0;
  }
  env.foreign_lo[env.foreign_count] = lo;
  env.foreign_hi[env.foreign_count] = m.hi;
  ++env.foreign_count;
  return true;
}

void* map_anywhere(uint32_t size, int prot) {
  void* p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  return p == MAP_FAILED ? nullptr : p;
}

// Which step of map_aliased failed.
enum class aliased_step { memory, view, alias };

const char* step_name(aliased_step step) {
  switch (step) {
    case aliased_step::memory:
      return "memory file";
    case aliased_step::view:
      return "view";
    case aliased_step::alias:
      return "writable alias";
  }
  return "?";
}

// SIZE bytes seen read-only at VIEW (at AT, when not 0) and writable at
// ALIAS, one memory. The view is a private mapping: a group's child that
// makes it writable (environment_writable_in_child) writes a copy of its
// own. Returns 0, or an errno with the step that failed in FAILED and
// nothing of its own left mapped.
int map_aliased(uint32_t at, uint32_t size, uint8_t*& view, uint8_t*& alias, aliased_step& failed) {
  failed = aliased_step::memory;
  int fd = memfd_create("jumpgate-check", MFD_CLOEXEC);
  if (fd < 0) return errno;
  if (ftruncate(fd, static_cast<off_t>(size)) != 0) {
    const int error = errno;
    close(fd);
    return error;
  }
  failed = aliased_step::view;
  void* want = at_address<void>(at);
  void* v = mmap(want, size, PROT_READ, MAP_PRIVATE | (at ? MAP_FIXED_NOREPLACE : 0), fd, 0);
  int error = v == MAP_FAILED ? errno : 0;
  if (!error && at && v != want) {
    munmap(v, size);  // a kernel that took the address as a hint
    error = EEXIST;
  }
  void* a = MAP_FAILED;
  if (!error) {
    failed = aliased_step::alias;
    a = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_SHARED, fd, 0);
    if (a == MAP_FAILED) {
      error = errno;
      munmap(v, size);  // the view alone is of no use, and would be blamed
    }
  }
  close(fd);
  if (error) return error;
  view = static_cast<uint8_t*>(v);
  alias = static_cast<uint8_t*>(a);
  return 0;
}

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

// The file named must be the object loaded, whatever the search path or an
// object already loaded under the same name would give.
bool loaded_from_open_file(const environment& env, line_buffer& why) {
  mapping_info m;
  if (!mapping_at(env.lib.stub[stub_lookup], m)) {
    why.add("cannot tell which file is loaded: no mapping of _G_lookup in /proc/self/maps");
    return false;
  }
  dev_t dev = library_device();
  if (m.dev_major != major(dev) || m.dev_minor != minor(dev) || m.inode != library_inode()) {
    why.add(
        "the object loaded is %s (device %x:%x inode %lu), not the file named, %s "
        "(device %x:%x inode %lu)",
        m.path[0] ? m.path : "anonymous memory", m.dev_major, m.dev_minor, m.inode,
        library_shown_path(), major(dev), minor(dev), (unsigned long)library_inode());
    return false;
  }
  return true;
}

// Landings are seen as faults on memory without execute permission. Where
// the process has no such memory (read-implies-exec, which a loader sets for
// a program or library that asks for an executable stack on some systems),
// a landing runs whatever lies there instead, and no verdict on it holds.
// Groups that see no landing (they watch exit statuses and trace children)
// still run under read-implies-exec, a state of the kernel's own; but not
// where memory without execute permission runs for another reason (a tool
// that translates code), which leaves their verdicts in doubt too.
bool landings_observable(environment& env, bool needs_landings, line_buffer& why) {
  int persona = personality(0xffffffff);
  if (persona != -1 && (persona & READ_IMPLIES_EXEC)) {
    if (!needs_landings) return true;
    why.add(
        "the process runs with read-implies-exec (personality %#x), so no memory is "
        "without execute permission and landings cannot be seen",
        persona);
    return false;
  }
  jg_thread t;
  if (jg_thread_init(&t) != 0) {
    why.add("cannot give a thread a gs slot segment");
    return false;
  }
  bool observable = true;
  for (int prot : {PROT_READ, PROT_READ | PROT_WRITE}) {
    uint8_t* trap = static_cast<uint8_t*>(map_anywhere(page, PROT_READ | PROT_WRITE));
    if (!trap) {
      why.add("cannot map a test page");
      observable = false;
      break;
    }
    memset(trap, 0xcc, page);  // int3: runs only if the page is executable
    mprotect(trap, page, prot);
    jg_regs in = {};
    in.esp = default_esp(env);
    in.eflags = JG_EFLAGS_USER;
    jg_exit out = {};
    uint32_t at = (uint32_t)(uintptr_t)trap;
    jg_enter(&t, at, &in, &out);
    munmap(trap, page);
    if (out.signo != SIGSEGV || out.eip != at) {
      why.add(
          "memory mapped %s without execute permission runs here (a jump to it "
          "stopped with signal %d at 0x%08x), so landings cannot be seen",
          prot & PROT_WRITE ? "readable and writable" : "read-only", out.signo, out.eip);
      observable = false;
      break;
    }
  }
  jg_thread_release(&t);
  return observable;
}

}  // namespace

bool load_library(environment& env, line_buffer& why) {
  if (library_refusal()[0]) {
    why.add("%s", library_refusal());
    return false;
  }
  char reason[256] = "";
  set_stage("loading the library");
  const char* open_path = library_open_path();
  if (jg_library_open(open_path, &env.lib, reason) != 0) {
    // the loader names the file by the path it was given
    const char* at = strstr(reason, open_path);
    if (at)
      why.add("%.*s%s%s", (int)(at - reason), reason, library_shown_path(),
              at + strlen(open_path));
    else
      why.add("%s", reason);
    return false;
  }
  checked_library().set_base(env.lib.base);
  return loaded_from_open_file(env, why);
}

environment_status environment_init(environment& env, double case_seconds, bool needs_landings,
                                    line_buffer& why) {
  memset(&env, 0, sizeof env);
  env.case_seconds = case_seconds;
  if (!load_library(env, why)) {
    // A limit on open files is the environment's, not the library's fault.
    const char* shortage = descriptor_shortage();
    if (!shortage) return environment_failed;
    why.add("; %s", shortage);
    return environment_cannot_run;
  }
  set_stage("mapping the test memory");
  uint8_t* table_view = nullptr;
  aliased_step failed;
  int rc =
      map_aliased(JUMPGATE_TABLE_ADDR, JUMPGATE_TABLE_SIZE, table_view, env.table_alias, failed);
  if (rc != 0 && failed != aliased_step::view) {
    why.add("cannot map the table's %s (%u KiB): %s", step_name(failed), JUMPGATE_TABLE_SIZE / 1024,
            strerror(rc));
    return environment_cannot_run;
  }
  if (rc != 0) {
    why.add("cannot map the table at 0x%08x: %s", JUMPGATE_TABLE_ADDR, strerror(rc));
    mapping_info m;
    if (mapping_at(JUMPGATE_TABLE_ADDR, m) ||
        mapping_at(JUMPGATE_TABLE_ADDR + JUMPGATE_TABLE_SIZE - 1, m))
      why.add(" (0x%08x-0x%08x %s is mapped there)", m.lo, m.hi,
              m.path[0] ? m.path : "anonymous memory");
    return environment_cannot_run;
  }
  rc = map_aliased(0, arena_bytes, env.arena, env.arena_alias, failed);
  env.arena_size = arena_bytes;
  uint8_t* stack_area = static_cast<uint8_t*>(map_anywhere(stack_bytes + 2 * page, PROT_NONE));
  env.unreadable = static_cast<uint8_t*>(map_anywhere(page, PROT_NONE));
  env.runner_stack =
      static_cast<uint8_t*>(map_anywhere(runner_stack_bytes, PROT_READ | PROT_WRITE));
  env.runner_stack_size = runner_stack_bytes;
  if (rc != 0) {
    why.add("cannot map the test arena's %s (%u KiB): %s", step_name(failed), arena_bytes / 1024,
            strerror(rc));
    return environment_cannot_run;
  }
  if (!stack_area || !env.unreadable || !env.runner_stack) {
    why.add("cannot map the test memory: %s", strerror(errno));
    return environment_cannot_run;
  }
  env.stack = stack_area + page;
  env.stack_size = stack_bytes;
  set_stage("probing for memory without execute permission");
  if (!landings_observable(env, needs_landings, why)) return environment_cannot_run;
  if (!for_each_mapping(note_foreign, &env)) {
    why.add("cannot read /proc/self/maps to keep landing places away from other mappings");
    return environment_cannot_run;
  }
  return environment_ready;
}

void environment_writable_in_child(environment& env) {
  mprotect(at_address<void>(JUMPGATE_TABLE_ADDR), JUMPGATE_TABLE_SIZE, PROT_READ | PROT_WRITE);
  mprotect(env.arena, env.arena_size, PROT_READ | PROT_WRITE);
}

uint32_t entry_point(const environment& env, stub_id stub, bool at_boundary) {
  if (at_boundary) return env.lib.base + stub_table[stub].boundary;
  return env.lib.stub[stub];
}

bool secure_landing(environment& env, uint32_t dest, line_buffer& why) {
  if (is_own(env, dest)) return true;
  uint32_t at = dest & ~(page - 1);
  void* p = mmap(at_address<void>(at), page, PROT_NONE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == at_address<void>(at) && env.extra_count < environment::max_extra) {
    env.extra_lo[env.extra_count] = at;
    env.extra_hi[env.extra_count] = at + page - 1;
    ++env.extra_count;
    return true;
  }
  if (p != MAP_FAILED) munmap(p, page);  // a kernel that took the address as a hint
  mapping_info m;
  if (!mapping_at(dest, m)) return true;  // nothing there, and nothing can be mapped there
  why.add("destination %08x lies in memory mapped here by something else (%08x-%08x %s %s)", dest,
          m.lo, m.hi, m.perms, m.path[0] ? m.path : "anonymous");
  return false;
}

bool place_far_block(environment& env, uint32_t word, uint32_t& block) {
  // Spread the tries over the whole address space: whatever occupies one
  // place, another is free.
  for (uint32_t k = 1; k < 256 && env.extra_count + 2 <= environment::max_extra; ++k) {
    uint32_t at = k << 24 | 0x00200000;
    void* p = mmap(at_address<void>(at), page, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
    if (p == MAP_FAILED) continue;
    if (p != at_address<void>(at)) {
      munmap(p, page);
      continue;
    }
    uint32_t candidate = at + 0x100;
    uint32_t dest = candidate + word;
    line_buffer ignored;
    if (((dest ^ at) & ~(page - 1)) != 0 && !is_own(env, dest)) {
      env.extra_lo[env.extra_count] = at;
      env.extra_hi[env.extra_count] = at + page - 1;
      ++env.extra_count;
      if (secure_landing(env, dest, ignored)) {
        block = candidate;
        return true;
      }
      --env.extra_count;
    }
    munmap(p, page);
  }
  return false;
}

bool landable(const environment& env, uint32_t addr) {
  if (is_own(env, addr)) return true;
  for (unsigned i = 0; i < env.foreign_count; ++i) {
    uint64_t lo = env.foreign_lo[i] >= foreign_margin ? env.foreign_lo[i] - foreign_margin : 0;
    uint64_t hi = (uint64_t)env.foreign_hi[i] + foreign_margin;
    if (addr >= lo && addr <= hi) return false;
  }
  return true;
}

uint32_t default_esp(const environment& env) {
  return (uint32_t)(uintptr_t)env.stack + env.stack_size - 0x800;
}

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
