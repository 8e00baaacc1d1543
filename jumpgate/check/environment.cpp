#include "environment.h"

#include <errno.h>
#include <initializer_list>
#include <signal.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/personality.h>
#include <sys/resource.h>
#include <sys/sysmacros.h>
#include <unistd.h>

#include "address.h"
#include "library_file.h"
#include "location.h"
#include "process_maps.h"

namespace {

// The sizes of the memory the cases live in.
const uint32_t arena_bytes = 1u << 20;
const uint32_t stack_bytes = 2 * 4096;
const uint32_t runner_stack_bytes = 256 * 1024;

// Keep landing places this far from mappings that are not ours, so that a
// faulty stub that misses its destination by a 16-bit offset still lands in
// memory that cannot run.
const uint32_t foreign_margin = 0x20000;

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

const char* const entry_names[2] = {"export", "boundary"};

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
      why.add("%.*s%s%s", (int)(at - reason), reason, library_shown_path(), at + strlen(open_path));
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
