// The edge group: offsets, sums that wrap, the first and last entries,
// page boundaries, header words at and near their absent values, and the
// registers, flags and stack that must pass through untouched.
#include <initializer_list>

#include "groups.h"
#include "stated_rows.h"

namespace {

const stub_id all_stubs[] = {stub_lookup, stub_lookup_local, stub_lookup_ret, stub_lookup_ret_local,
                             stub_lookup_plt};
constexpr block_kind unreadable = block_kind::unreadable;
constexpr block_kind last_page = block_kind::last_page;

// 16-bit offsets are zero-extended.
void offsets_zero_extended(row_list& l) {
  for (uint16_t off : {(uint16_t)0xffff, (uint16_t)0x8000}) {
    const char* name = off == 0xffff ? "offset 0xffff" : "offset 0x8000";
    add_row(l, stub_lookup, {name, exit_block, off, {.jmp_off = off}});
    add_row(l, stub_lookup_local, {name, exit_block, off, {.local_jmp_off = off}});
    add_row(l, stub_lookup_ret, {name, exit_block, 0x300, {.jmp_off = off, .ret_off = 0x300}});
    add_row(l, stub_lookup_ret_local,
            {name, exit_block, 0x300, {.local_jmp_off = off, .ret_local_off = 0x300}});
    add_row(l, stub_lookup_plt, {name, exit_block, off, {.jmp_off = off}});
    add_row(l, stub_lookup_ret, {name, exit_block, off, {.jmp_off = 0x10, .local_jmp_off = off}});
  }
}

// Sums wrap past 0xffffffff to low addresses, below mmap_min_addr: 0x800
// from the last page, 0x500 from the arena's block.
void sums_wrap(row_list& l) {
  const uint32_t to_low = 0x500 - l.block;
  add_row(
      l, stub_lookup,
      {"block_addr + jmp_off wraps", exit_block, 0x1800, {.block = last_page, .jmp_off = 0x1800}});
  add_row(l, stub_lookup_local,
          {"block_addr + local_jmp_off wraps",
           exit_block,
           0x1800,
           {.block = last_page, .local_jmp_off = 0x1800}});
  add_row(l, stub_lookup_ret,
          {"block_addr + ret_off wraps", exit_block, to_low, {.jmp_off = 0x10, .ret_off = to_low}});
  add_row(l, stub_lookup_ret_local,
          {"block_addr + ret_local_off wraps",
           exit_block,
           to_low,
           {.local_jmp_off = 0x10, .ret_local_off = to_low}});
  add_row(l, stub_lookup_plt,
          {"block_addr + plt_off wraps", exit_block, to_low, {.jmp_off = 0x10, .plt_off = to_low}});
}

// The first and last entries, and page boundaries of the target.
void first_last_and_page_bounds(row_list& l, const environment& env) {
  for (stub_id s : all_stubs) {
    add_row(l, s,
            {"target 0: first entry, normal path to 0", exit_normal, 0, {.block = unreadable}})
        .target = 0;
    add_row(l, s,
            {"target 0xffffffff: last entry, normal path", exit_normal, 0, {.block = unreadable}})
        .target = 0xffffffff;
  }
  add_row(l, stub_lookup,
          {"target 0: first entry, block path", exit_block, 0x10, {.jmp_off = 0x10}})
      .target = 0;
  add_row(l, stub_lookup_local,
          {"target 0xffffffff: last entry, block path", exit_block, 0x10, {.local_jmp_off = 0x10}})
      .target = 0xffffffff;
  const uint32_t page = (uint32_t)(uintptr_t)env.arena + 0x60000;
  add_row(l, stub_lookup, {"first byte of a page", exit_block, 0x10, {.jmp_off = 0x10}}).target =
      page;
  add_row(l, stub_lookup, {"last byte of a page", exit_block, 0x10, {.jmp_off = 0x10}}).target =
      page + 0xfff;
  add_row(l, stub_lookup_local,
          {"first byte of the next page", exit_block, 0x10, {.local_jmp_off = 0x10}})
      .target = page + 0x1000;
  add_row(l, stub_lookup_plt,
          {"last byte of a page, normal path", exit_normal, 0, {.block = unreadable}})
      .target = page + 0xfff;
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
  add_row(l, stub_lookup_ret_local,
          {"jmp_off 0 with local_jmp_off set",
           exit_block,
           0x600,
           {.local_jmp_off = 0x48, .ret_local_off = 0x600}});
  add_row(l, stub_lookup_local,
          {"jmp_off 0 with local_jmp_off set", exit_block, 0x48, {.local_jmp_off = 0x48}});
  add_row(l, stub_lookup_local,
          {"local_jmp_off 0 with jmp_off set", exit_normal, 0, {.jmp_off = 0x48}});
}

// ebx, ebp, esp and the direction flag pass through; nothing is pushed
// even with the stack pointer on the lowest byte of its mapping. The same
// offset in every entry and header word serves each stub's block path.
void registers_and_stack_pass_through(row_list& l, const environment& env) {
  const uint32_t bottom = (uint32_t)(uintptr_t)env.stack;
  const row_words every_offset = {.jmp_off = 0x200,
                                  .local_jmp_off = 0x200,
                                  .plt_off = 0x200,
                                  .ret_off = 0x200,
                                  .ret_local_off = 0x200};
  for (stub_id s : all_stubs) {
    add_row(l, s, {"direction flag clear, block path", exit_block, 0x200, every_offset}).eflags =
        flags_df_clear;
    add_row(l, s, {"esp at the bottom of its stack, block path", exit_block, 0x200, every_offset})
        .esp = bottom;
    row& normal = add_row(
        l, s,
        {"esp at the bottom of its stack, normal path", exit_normal, 0, {.block = unreadable}});
    normal.esp = bottom;
    normal.eflags = flags_df_clear;
  }
  for (stub_id s : {stub_lookup_ret, stub_lookup_ret_local, stub_lookup_plt})
    add_row(l, s,
            {"esp at the bottom of its stack, fall-back",
             exit_block,
             0x48,
             {.jmp_off = 0x48, .local_jmp_off = 0x48}})
        .esp = bottom;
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
