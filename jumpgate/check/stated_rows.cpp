#include "stated_rows.h"

#include <stdio.h>
#include <string.h>

// The next call wipes the list, so run_rows has to come before a new group begins.
row_list& begin_rows(environment& env, const char* group) {
  static row_list list;
  memset(&list, 0, sizeof list);
  list.env = &env;
  list.group = group;
  list.block = (uint32_t)(uintptr_t)env.arena + 0x40000;
  list.target = (uint32_t)(uintptr_t)env.arena + 0x80000 + 0x234;
  list.unreadable = (uint32_t)(uintptr_t)env.unreadable;
  return list;
}

row& add_row(row_list& l, const char* name, stub_id stub) {
  row& r = l.rows[l.count++];
  r = row{};
  r.name = name;
  r.stub = stub;
  r.target = l.target;
  r.block = l.block;
  // A plt_off of 0 would be taken as a real offset, so the absent value has to be set explicitly.
  r.plt_off = JUMPGATE_PLT_OFF_ABSENT;
  r.write_header = true;
  return r;
}

row& expect(row& r, exit_kind kind, uint32_t dest) {
  r.kind = kind;
  r.dest = dest;  // a normal path's destination is the target, set by run()
  return r;
}

row& add_row(row_list& l, stub_id stub, const stated_row& stated) {
  row& r = add_row(l, stated.name, stub);
  const row_words& w = stated.words;
  const uint32_t blocks[] = {l.block, 0, l.unreadable, 0xfffff000};
  r.block = blocks[static_cast<int>(w.block)];
  r.write_header = w.block == block_kind::arena;
  r.jmp_off = w.jmp_off;
  r.local_jmp_off = w.local_jmp_off;
  r.plt_off = w.plt_off;
  r.ret_off = w.ret_off;
  r.ret_local_off = w.ret_local_off;
  return expect(r, stated.kind, stated.kind == exit_block ? r.block + stated.dest_off : 0);
}

// Leaves dest open: it depends on where the block ends up, which is not known until run_rows.
row& expect_far(row& r, uint32_t word) {
  r.kind = exit_block;
  r.far = true;
  r.far_word = word;
  return r;
}

namespace {

struct expansion {
  row_list* list;
  unsigned map[512];  // expanded case -> row * 2 + at_boundary
  unsigned count;
};

void make_case(unsigned index, stub_case& c, void* context) {
  expansion& e = *static_cast<expansion*>(context);
  const row_list& l = *e.list;
  const row& r = l.rows[e.map[index] / 2];
  bool at_boundary = e.map[index] % 2;
  snprintf(c.name, sizeof c.name, "%s/%s@%s/%s", l.group, stub_table[r.stub].name,
           entry_names[at_boundary], r.name);
  c.stub = r.stub;
  c.at_boundary = at_boundary;
  c.world.target = r.target;
  c.world.entry = page_entry{r.block, r.jmp_off, r.local_jmp_off};
  c.world.plt_off = r.plt_off;
  c.world.ret_off = r.ret_off;
  c.world.ret_local_off = r.ret_local_off;
  const uint32_t slots[5] = {0xa1a1a1a1, 0xc1c1c1c1, 0xd1d1d1d1, 0x51515151, 0xe1e1e1e1};
  memcpy(c.world.slots, slots, sizeof slots);
  const uint32_t entry[reg_count] = {
      0xaaaa0001, 0xcccc0002, 0xdddd0003, 0xbbbb0004, r.esp ? r.esp : default_esp(*l.env),
      0xbebe0005, 0x5e5e0006, 0xd1d10007};
  memcpy(c.regs.r, entry, sizeof entry);
  c.eflags = r.eflags ? r.eflags : flags_df_set;
  c.write_header = r.write_header;
  c.stated = true;
  c.stated_kind = r.kind;
  c.stated_dest = r.dest;
}

}  // namespace

void run_rows(row_list& l) {
  static expansion e;
  e.list = &l;
  e.count = 0;
  for (unsigned i = 0; i < l.count; ++i) {
    row& r = l.rows[i];
    // Waits until now because a row's target may be changed after expect.
    if (r.kind == exit_normal) r.dest = r.target;
    if (r.block == 0) r.write_header = false;
    unsigned entries = r.stub == stub_lookup ? 1 : 2;
    char name[160];
    snprintf(name, sizeof name, "%s/%s/%s", l.group, stub_table[r.stub].name, r.name);
    if (r.far && !place_far_block(*l.env, r.far_word, r.block)) {
      // Dropped rows never reach the map, so their one or two cases are added to the plan here to
      // match the not-run count.
      plan_cases(entries);
      cases_not_run(entries, name,
                    "no place found for a block whose header word %08x "
                    "lands on memory of ours",
                    r.far_word);
      continue;
    }
    // Must follow the placement: a block at 0x10040000 with the word 0x90909090 gives 0xa0949090.
    if (r.far) r.dest = r.block + r.far_word;
    line_buffer why;
    // An invalid exit lands nowhere and skips this step.
    if (r.kind != exit_invalid && !secure_landing(*l.env, r.dest, why)) {
      plan_cases(entries);
      cases_not_run(entries, name, "%s; the case cannot run here", why.text);
      continue;
    }
    // Row 3 is stored as 6, and as 7 for the boundary entry.
    e.map[e.count++] = i * 2;
    if (r.stub != stub_lookup) e.map[e.count++] = i * 2 + 1;
  }
  run_cases(*l.env, l.group, e.count, make_case, &e);
}
