// The outcome group: every row of the outcome tables (the three states of a
// page for each family, every state of each header word), each with the
// full register table of its exit.
#include <initializer_list>

#include "groups.h"
#include "stated_rows.h"

namespace {

// A page without a block whose offsets are set: the invalid path all the
// same, whatever a header-reading stub would read next.
void no_block(row_list& l, stub_id s) {
  row& r = expect(add_row(l, "no block", s), exit_invalid);
  r.block = 0;
  r.jmp_off = 0x10;
  r.local_jmp_off = 0x20;
}

}  // namespace

void run_outcome_group(environment& env) {
  row_list& l = begin_rows(env, "outcome");
  const uint32_t b = l.block;
  const uint32_t none = l.unreadable;

  // Plain lookups: the three states of a page for each family.
  for (stub_id s : {stub_lookup, stub_lookup_local}) {
    bool local = s == stub_lookup_local;
    expect(add_row(l, "no block, offsets set", s), exit_invalid).block = 0;
    row& normal = expect(add_row(l, "block without this family's entry point", s), exit_normal);
    normal.block = none;
    normal.write_header = false;
    (local ? normal.jmp_off : normal.local_jmp_off) = 0x30;
    row& block = expect(add_row(l, "block path", s), exit_block, b + (local ? 0x240 : 0x120));
    block.jmp_off = 0x120;
    block.local_jmp_off = 0x240;
  }

  // _G_lookup_ret
  no_block(l, stub_lookup_ret);
  {
    row& r = expect(add_row(l, "jmp_off 0, header unreadable", stub_lookup_ret), exit_normal);
    r.block = none;
    r.local_jmp_off = 0x20;
    r.write_header = false;
  }
  {
    row& r = expect(add_row(l, "ret_off set", stub_lookup_ret), exit_block, b + 0x300);
    r.jmp_off = 0x10;
    r.local_jmp_off = 0x20;
    r.ret_off = 0x300;
  }
  {
    row& r = expect(add_row(l, "ret_off 0 falls back to the local lookup", stub_lookup_ret),
                    exit_block, b + 0x20);
    r.jmp_off = 0x10;
    r.local_jmp_off = 0x20;
  }
  {
    row& r = expect(add_row(l, "ret_off 0 and local_jmp_off 0: normal path", stub_lookup_ret),
                    exit_normal);
    r.jmp_off = 0x10;
  }

  // _G_lookup_ret_local
  no_block(l, stub_lookup_ret_local);
  {
    row& r = expect(add_row(l, "local_jmp_off 0, header unreadable", stub_lookup_ret_local),
                    exit_normal);
    r.block = none;
    r.jmp_off = 0x10;
    r.write_header = false;
  }
  const struct {
    const char* name;
    uint32_t word;
  } absent_words[] = {
      {"ret_local_off 0 falls back", 0},
      {"ret_local_off 0x9090 falls back", 0x9090},
      {"ret_local_off 0x90909090 falls back", 0x90909090},
  };
  for (const auto& a : absent_words) {
    row& r = expect(add_row(l, a.name, stub_lookup_ret_local), exit_block, b + 0x20);
    r.jmp_off = 0x10;
    r.local_jmp_off = 0x20;
    r.ret_local_off = a.word;
  }
  {
    row& r = expect(add_row(l, "ret_local_off set", stub_lookup_ret_local), exit_block, b + 0x1234);
    r.jmp_off = 0x10;
    r.local_jmp_off = 0x20;
    r.ret_local_off = 0x1234;
  }

  // _G_lookup_plt
  no_block(l, stub_lookup_plt);
  {
    row& r = expect(add_row(l, "jmp_off 0, header unreadable", stub_lookup_plt), exit_normal);
    r.block = none;
    r.local_jmp_off = 0x20;
    r.write_header = false;
  }
  {
    row& r = expect(add_row(l, "plt_off 0x10 falls back to _G_lookup", stub_lookup_plt), exit_block,
                    b + 0x44);
    r.jmp_off = 0x44;
    r.local_jmp_off = 0x20;
  }
  {
    row& r = expect(add_row(l, "plt_off set", stub_lookup_plt), exit_block, b + 0x400);
    r.jmp_off = 0x44;
    r.plt_off = 0x400;
  }
  {
    row& r = expect(add_row(l, "plt_off 0 goes to block_addr", stub_lookup_plt), exit_block, b);
    r.jmp_off = 0x44;
    r.plt_off = 0;
  }
  run_rows(l);
}
