// Runs stub cases in this process: each case fills the table entry, the
// block header and the slots, enters the stub through the caller-side layer
// on a runner thread, and compares the captured state with the model. A
// case that ends the runner thread (the invalid path) is seen by the thread
// that waits for the runner, which then starts a new runner for the rest.
#pragma once
#include <stdint.h>
#include "jg_caller.h"
#include "model.h"

struct stub_case {
    char name[224];
    stub_id stub;
    bool at_boundary;           // entered at its 512-byte boundary
    stub_world world;
    machine_regs regs;          // at entry
    uint32_t eflags;            // at entry
    bool write_header;          // header words written at block_addr
    bool stated;                // the exit below is stated by the case itself
    exit_kind stated_kind;
    uint32_t stated_dest;
};

// Memory the cases live in. All of it is mapped without execute permission,
// so any jump into it stops at the first instruction fetch.
struct environment {
    jg_library lib;
    uint8_t *arena;             // blocks and landing places, readable+writable
    uint32_t arena_size;
    uint8_t *stack;             // lowest readable stack byte
    uint32_t stack_size;        // guard pages below and above it
    uint8_t *unreadable;        // a page mapped with no access
    // mappings that are not ours, when the environment was set up
    static const unsigned max_foreign = 256;
    unsigned foreign_count;
    uint32_t foreign_lo[max_foreign], foreign_hi[max_foreign];
};

extern const char *const entry_names[2];  // "export", "boundary"

// Loads the library and maps the table, arena, stack and guard pages.
// Returns false with a reason in WHY (256 bytes).
bool environment_init(environment &env, const char *library_path, char *why);

uint32_t entry_point(const environment &env, stub_id stub, bool at_boundary);

// True when ADDR is in the checker's own memory or well away from every
// other mapping, so that a jump there cannot run code.
bool landable(const environment &env, uint32_t addr);

// Where an entry's stack pointer normally sits: mid-stack.
uint32_t default_esp(const environment &env);

// Produces case INDEX; the runner calls it on the runner thread.
typedef void (*case_source)(unsigned index, stub_case &c, void *context);

// Runs COUNT cases, reporting each as passed or failed.
void run_cases(environment &env, unsigned count, case_source source, void *context);
