// The edge group: offsets, sums that wrap, the first and last entries,
// page boundaries, header words at and near their absent values, and the
// registers, flags and stack that must pass through untouched.
#include <initializer_list>

#include "groups.h"
#include "stated_rows.h"

namespace {

// The same offset in every entry and header word, so that one row serves
// each stub's block path.
const stub_id all_stubs[] = {stub_lookup, stub_lookup_local, stub_lookup_ret, stub_lookup_ret_local,
                             stub_lookup_plt};

// Each stub then lands at block + OFFSET, whichever field it reads. OFFSET must not be 0, since a
// zero entry offset selects the normal path. The same row is returned, so the call can wrap
// expect().
row& every_offset(row& r, uint16_t offset) {
  r.jmp_off = r.local_jmp_off = offset;
  r.ret_off = r.ret_local_off = r.plt_off = offset;
  return r;
}

// 16-bit offsets are zero-extended.
void offsets_zero_extended(row_list& l) {
  const uint32_t b = l.block;
  // Both values have bit 15 set, so a sign-extending load would show: 0x8000 would land at b -
  // 0x8000 instead of b + 0x8000, and 0xffff at b - 1.
  for (uint16_t off : {(uint16_t)0xffff, (uint16_t)0x8000}) {
    const char* name = off == 0xffff ? "offset 0xffff" : "offset 0x8000";
    row& p = expect(add_row(l, name, stub_lookup), exit_block, b + off);
    p.jmp_off = off;
    row& q = expect(add_row(l, name, stub_lookup_local), exit_block, b + off);
    q.local_jmp_off = off;
    // For the two return stubs the entry offset only has to be nonzero to select the block path;
    // the landing comes from the header word, here 0x300.
    row& r = expect(add_row(l, name, stub_lookup_ret), exit_block, b + 0x300);
    r.jmp_off = off;
    r.ret_off = 0x300;
    row& s = expect(add_row(l, name, stub_lookup_ret_local), exit_block, b + 0x300);
    s.local_jmp_off = off;
    s.ret_local_off = 0x300;
    // plt_off is not set here, so the expected landing at b + off is the fall-back through
    // jmp_off.
    row& t = expect(add_row(l, name, stub_lookup_plt), exit_block, b + off);
    t.jmp_off = off;
    // The return stub tests jmp_off but falls back through local_jmp_off. With 0x10 in one and off
    // in the other, the landing shows which field was used.
    row& u = expect(add_row(l, name, stub_lookup_ret), exit_block, b + off);
    u.jmp_off = 0x10;
    u.local_jmp_off = off;
  }
}

// Sums wrap past 0xffffffff to low addresses, below mmap_min_addr.
void sums_wrap(row_list& l) {
  const uint32_t b = l.block;
  // 0xfffff000 + 0x1800 is 0x100000800, which leaves 0x800 in 32 bits. No header is written
  // because that block address is outside the arena, and this stub's landing needs only the entry.
  row& r = expect(add_row(l, "block_addr + jmp_off wraps", stub_lookup), exit_block, 0x800);
  r.block = 0xfffff000;
  r.jmp_off = 0x1800;
  r.write_header = false;
  row& s =
      expect(add_row(l, "block_addr + local_jmp_off wraps", stub_lookup_local), exit_block, 0x800);
  s.block = 0xfffff000;
  s.local_jmp_off = 0x1800;
  s.write_header = false;
  // The difference is taken modulo 2^32, so adding it to the block address gives 0x500 again: for
  // b = 0x20040000 it is 0xdffc0500. These rows keep the real block, because the stub has to read
  // the word from its header.
  uint32_t to_low = 0x500 - b;
  row& t = expect(add_row(l, "block_addr + ret_off wraps", stub_lookup_ret), exit_block, 0x500);
  t.jmp_off = 0x10;
  t.ret_off = to_low;
  row& u = expect(add_row(l, "block_addr + ret_local_off wraps", stub_lookup_ret_local), exit_block,
                  0x500);
  u.local_jmp_off = 0x10;
  u.ret_local_off = to_low;
  row& v = expect(add_row(l, "block_addr + plt_off wraps", stub_lookup_plt), exit_block, 0x500);
  v.jmp_off = 0x10;
  v.plt_off = to_low;
}

// The first and last entries, and page boundaries of the target.
void first_last_and_page_bounds(row_list& l, const environment& env) {
  const uint32_t b = l.block;
  // The entry offsets stay 0, which selects the normal path. With the block unreadable, a stub
  // that touched the header before testing its offset would fault there instead of reaching the
  // target.
  for (stub_id s : all_stubs) {
    row& z = expect(add_row(l, "target 0: first entry, normal path to 0", s), exit_normal);
    z.target = 0;
    z.block = l.unreadable;
    z.write_header = false;
    row& f = expect(add_row(l, "target 0xffffffff: last entry, normal path", s), exit_normal);
    f.target = 0xffffffff;
    f.block = l.unreadable;
    f.write_header = false;
  }
  row& z =
      expect(add_row(l, "target 0: first entry, block path", stub_lookup), exit_block, b + 0x10);
  z.target = 0;
  z.jmp_off = 0x10;
  // An entry takes 8 bytes and covers one 4 KiB page, so 0xffffffff has index 0xfffff and its
  // entry is the last 8 bytes of the 8 MiB table, at offset 0x7ffff8.
  row& f = expect(add_row(l, "target 0xffffffff: last entry, block path", stub_lookup_local),
                  exit_block, b + 0x10);
  f.target = 0xffffffff;
  f.local_jmp_off = 0x10;
  // page and page + 0xfff share one table entry, while page + 0x1000 belongs to the next. A wrong
  // shift or mask in the index would pick another entry at one of these edges.
  uint32_t page = (uint32_t)(uintptr_t)env.arena + 0x60000;
  row& first = expect(add_row(l, "first byte of a page", stub_lookup), exit_block, b + 0x10);
  first.target = page;
  first.jmp_off = 0x10;
  row& last = expect(add_row(l, "last byte of a page", stub_lookup), exit_block, b + 0x10);
  last.target = page + 0xfff;
  last.jmp_off = 0x10;
  row& next =
      expect(add_row(l, "first byte of the next page", stub_lookup_local), exit_block, b + 0x10);
  next.target = page + 0x1000;
  next.local_jmp_off = 0x10;
  row& lastn = expect(add_row(l, "last byte of a page, normal path", stub_lookup_plt), exit_normal);
  lastn.target = page + 0xfff;
  lastn.block = l.unreadable;
  lastn.write_header = false;
}

// Header words at and near their absent values.
void header_words_near_absent(row_list& l, const environment& env) {
  const uint32_t b = l.block;
  // For ret_local_off the low 16 bits alone decide: 0x12349090 falls back because they are 0x9090,
  // while 0x90900000 and 0x9091 are used as offsets. The values listed for the other two words are
  // all plain offsets.
  const struct {
    const char* name;
    stub_id stub;
    uint32_t word;
    bool falls_back;
  } words[] = {
      {"plt_off 0x0f", stub_lookup_plt, 0x0f, false},
      {"plt_off 0x11", stub_lookup_plt, 0x11, false},
      {"plt_off 0x110", stub_lookup_plt, 0x110, false},
      {"plt_off 0x10010", stub_lookup_plt, 0x10010, false},
      {"plt_off 0xfffffff0: 16 bytes before the block", stub_lookup_plt, 0xfffffff0, false},
      {"ret_off 1", stub_lookup_ret, 1, false},
      {"ret_off 0x10", stub_lookup_ret, 0x10, false},
      {"ret_off 0x90909090 is an offset", stub_lookup_ret, 0x90909090, false},
      {"ret_off 0xfffffff0", stub_lookup_ret, 0xfffffff0, false},
      {"ret_local_off 0x90900000 is an offset", stub_lookup_ret_local, 0x90900000, false},
      {"ret_local_off 0x9091", stub_lookup_ret_local, 0x9091, false},
      {"ret_local_off 0x9190", stub_lookup_ret_local, 0x9190, false},
      {"ret_local_off 0x90", stub_lookup_ret_local, 0x90, false},
      {"ret_local_off 0xfffffff0", stub_lookup_ret_local, 0xfffffff0, false},
      {"ret_local_off 0x00019090 falls back", stub_lookup_ret_local, 0x00019090, true},
      {"ret_local_off 0xffff9090 falls back", stub_lookup_ret_local, 0xffff9090, true},
      {"ret_local_off 0x12349090 falls back", stub_lookup_ret_local, 0x12349090, true},
  };
  for (const auto& w : words) {
    row& r = add_row(l, w.name, w.stub);
    // The two entry offsets differ so that the landing tells them apart: a fall-back in this table
    // must arrive at b + 0x48, from local_jmp_off, and not at b + 0x64.
    r.jmp_off = 0x64;
    r.local_jmp_off = 0x48;
    if (w.stub == stub_lookup_plt) r.plt_off = w.word;
    if (w.stub == stub_lookup_ret) r.ret_off = w.word;
    if (w.stub == stub_lookup_ret_local) r.ret_local_off = w.word;
    uint32_t dest = w.falls_back ? b + 0x48 : b + w.word;
    // One unsigned comparison checks both ends of the arena: an address just below it wraps to
    // 0xffffffff, which is beyond the size. A word such as 0x90909090 leads outside, so that row
    // goes through expect_far.
    if (dest - (uint32_t)(uintptr_t)env.arena < env.arena_size)
      expect(r, exit_block, dest);
    else
      expect_far(r, w.word);
  }
}

// Each family dispatches on its own field alone.
void families_independent(row_list& l) {
  const uint32_t b = l.block;
  // A stub that tested jmp_off here would find 0 and take the normal path.
  row& r = expect(add_row(l, "jmp_off 0 with local_jmp_off set", stub_lookup_ret_local),
                  exit_block, b + 0x600);
  r.local_jmp_off = 0x48;
  r.ret_local_off = 0x600;
  row& s = expect(add_row(l, "jmp_off 0 with local_jmp_off set", stub_lookup_local), exit_block,
                  b + 0x48);
  s.local_jmp_off = 0x48;
  // The reverse case: the nonzero jmp_off must not draw the local stub onto the block path.
  row& t = expect(add_row(l, "local_jmp_off 0 with jmp_off set", stub_lookup_local), exit_normal);
  t.jmp_off = 0x48;
}

// ebx, ebp, esp and the direction flag pass through; nothing is pushed
// even with the stack pointer on the lowest byte of its mapping.
void registers_and_stack_pass_through(row_list& l, const environment& env) {
  const uint32_t b = l.block;
  // A single push from here would store at bottom - 4, below the stack's mapping.
  uint32_t bottom = (uint32_t)(uintptr_t)env.stack;
  for (stub_id s : all_stubs) {
    row& clear = every_offset(
        expect(add_row(l, "direction flag clear, block path", s), exit_block, b + 0x200), 0x200);
    clear.eflags = flags_df_clear;
    row& low = every_offset(
        expect(add_row(l, "esp at the bottom of its stack, block path", s), exit_block, b + 0x200),
        0x200);
    low.esp = bottom;
    row& lown = expect(add_row(l, "esp at the bottom of its stack, normal path", s), exit_normal);
    lown.block = l.unreadable;
    lown.write_header = false;
    lown.esp = bottom;
    lown.eflags = flags_df_clear;
  }
  for (stub_id s : {stub_lookup_ret, stub_lookup_ret_local, stub_lookup_plt}) {
    // Both entry offsets are 0x48, so the landing is the same whichever one the fall-back stub
    // reads; these rows are about the stack alone.
    row& r =
        expect(add_row(l, "esp at the bottom of its stack, fall-back", s), exit_block, b + 0x48);
    r.jmp_off = 0x48;
    r.local_jmp_off = 0x48;
    r.esp = bottom;
  }
}

}  // namespace

// begin_rows must come first, as it supplies the list the other functions add to, and run_rows
// last, because a row's fields are set after add_row returns. Each row is completed before the
// next is added, so no reference is used after the list has grown.
void run_edge_group(environment& env) {
  row_list& l = begin_rows(env, "edge");
  offsets_zero_extended(l);
  sums_wrap(l);
  first_last_and_page_bounds(l, env);
  header_words_near_absent(l, env);
  families_independent(l);
  registers_and_stack_pass_through(l, env);
  run_rows(l);
}
