// The environment the stub cases run in, set up in a group's process: the
// library loaded from the file the checker holds open, and the table, the
// arena, the stack and the guard pages mapped, with every other mapping of
// the process noted so that no landing place is chosen near one.
#pragma once
#include <stdint.h>

#include "case_report.h"
#include "jg_caller.h"

// Memory the cases live in. All of it is mapped without execute permission,
// so any jump into it stops at the first instruction fetch. The table and
// the arena are read-only where the stubs see them, written through their
// aliases; the stack gives no access at all.
struct environment {
  jg_library lib;
  double case_seconds;   // time limit of one case
  uint8_t* table_alias;  // the table, writable
  uint8_t* arena;        // blocks and landing places
  uint8_t* arena_alias;  // the arena, writable
  uint32_t arena_size;
  uint8_t* stack;         // lowest stack byte (esp may point there)
  uint32_t stack_size;    // guard pages below and above it
  uint8_t* unreadable;    // a page mapped with no access
  uint8_t* runner_stack;  // the runner thread's own stack, kept away from
  uint32_t runner_stack_size;
  // pages mapped later for single cases (landing guards, far blocks)
  static const unsigned max_extra = 32;
  unsigned extra_count;
  uint32_t extra_lo[max_extra], extra_hi[max_extra];
  // mappings that are not ours, when the environment was set up
  static const unsigned max_foreign = 256;
  unsigned foreign_count;
  uint32_t foreign_lo[max_foreign], foreign_hi[max_foreign];
};

extern const char* const entry_names[2];  // "export", "boundary"

enum environment_status {
  environment_ready,
  environment_failed,      // the library failed: a FAIL of the group
  environment_cannot_run,  // this process cannot host the cases: not run
};

// Loads the library file that the checker holds open, and confirms that
// the object loaded is that file. Otherwise a reason in WHY.
bool load_library(environment& env, line_buffer& why);

// Loads the library as above, confirms that landings can be seen here (for
// a group that NEEDS_LANDINGS; see landings_observable) and maps the table,
// arena, stack and guard pages. Otherwise leaves a reason in WHY.
environment_status environment_init(environment& env, double case_seconds, bool needs_landings,
                                    line_buffer& why);

// In a child of a group's process: makes its own copy of the table and
// the arena writable where the stubs see them, for cases it sets up itself.
void environment_writable_in_child(environment& env);

uint32_t entry_point(const environment& env, stub_id stub, bool at_boundary);

// True when ADDR is in the checker's own memory or well away from every
// other mapping, so that a jump there cannot run code.
bool landable(const environment& env, uint32_t addr);

// Makes sure a jump to DEST stops there: DEST is ours, or a page with no
// access is mapped there now, or nothing can ever be mapped there. False
// (with the reason in WHY) when something else occupies it.
bool secure_landing(environment& env, uint32_t dest, line_buffer& why);

// A readable block of our own whose BLOCK + WORD lands on a secured page,
// for header words that send control far from the arena.
bool place_far_block(environment& env, uint32_t word, uint32_t& block);

// Where an entry's stack pointer normally sits: mid-stack.
uint32_t default_esp(const environment& env);
