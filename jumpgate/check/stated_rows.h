// Stated cases: rows that give the exit and the destination themselves
// (the outcome and edge groups); the model supplies the full register
// state. Every row runs at the exported address and, for the later stubs,
// at the 512-byte boundary too.
#pragma once
#include <stddef.h>

#include "harness.h"

// One stated case before it is expanded over entry points.
struct row {
  const char* name;
  stub_id stub;
  uint32_t target;
  uint32_t block;
  uint16_t jmp_off, local_jmp_off;
  uint32_t plt_off, ret_off, ret_local_off;
  bool write_header;
  exit_kind kind;
  uint32_t dest;
  uint32_t esp;     // 0: the default
  uint32_t eflags;  // 0: the default
  // the block's header word sends control this far: the block is placed
  // where block + far_word is a page of ours, and dest follows
  bool far;
  uint32_t far_word;
};

const uint32_t flags_df_set = JG_EFLAGS_USER | JG_EFLAGS_STATUS | JG_EFLAGS_DF;
const uint32_t flags_df_clear = JG_EFLAGS_USER;

struct row_list {
  environment* env;
  const char* group;
  row rows[128];
  unsigned count;
  // addresses every group builds its rows from
  uint32_t block;   // a readable block in the arena
  uint32_t target;  // a normal-path target in the arena
  uint32_t unreadable;
};

// Where a stated row's page entry points: the arena's block, no block at
// all, memory that cannot be read, or the last page of the address space
// (of the kernel's: sums from there wrap). No header is written but in
// the arena's.
enum class block_kind { arena, none, unreadable, last_page };

// What a stated row's page entry and block header hold.
struct row_words {
  block_kind block = block_kind::arena;
  uint16_t jmp_off = 0, local_jmp_off = 0;
  uint32_t plt_off = JUMPGATE_PLT_OFF_ABSENT, ret_off = 0, ret_local_off = 0;
};

// A row as a table of one stub's cases states it, with the default target
// and the entry registers and flags.
struct stated_row {
  const char* name;
  exit_kind kind;
  uint32_t dest_off;  // exit_block: the destination's offset from the row's block
  row_words words;
};

row_list& begin_rows(environment& env, const char* group);
row& add_row(row_list& l, const char* name, stub_id stub);
row& expect(row& r, exit_kind kind, uint32_t dest = 0);
// A stated row of STUB, and a table of them in order.
row& add_row(row_list& l, stub_id stub, const stated_row& stated);
template <size_t n>
void add_rows(row_list& l, stub_id stub, const stated_row (&rows)[n]) {
  for (const stated_row& r : rows)
    add_row(l, stub, r);
}
// A header word far from the arena: see row::far.
row& expect_far(row& r, uint32_t word);
// Runs the rows; a row whose destination this process cannot keep free for
// it is counted as not run, with the reason.
void run_rows(row_list& l);
