// The outcome group: every row of the outcome tables (the three states of a
// page for each family, every state of each header word), each with the
// full register table of its exit.
#include "groups.h"
#include "stated_rows.h"

namespace {

constexpr block_kind none = block_kind::none;
constexpr block_kind unreadable = block_kind::unreadable;

// Plain lookups: the three states of a page for each family.
const stated_row lookup_rows[] = {
    {"no block, offsets set", exit_invalid, 0, {.block = none}},
    {"block without this family's entry point",
     exit_normal,
     0,
     {.block = unreadable, .local_jmp_off = 0x30}},
    {"block path", exit_block, 0x120, {.jmp_off = 0x120, .local_jmp_off = 0x240}},
};
const stated_row lookup_local_rows[] = {
    {"no block, offsets set", exit_invalid, 0, {.block = none}},
    {"block without this family's entry point",
     exit_normal,
     0,
     {.block = unreadable, .jmp_off = 0x30}},
    {"block path", exit_block, 0x240, {.jmp_off = 0x120, .local_jmp_off = 0x240}},
};

// The header-reading stubs. A page without a block whose offsets are set
// is the invalid path all the same, whatever the stub would read next.
const stated_row lookup_ret_rows[] = {
    {"no block", exit_invalid, 0, {.block = none, .jmp_off = 0x10, .local_jmp_off = 0x20}},
    {"jmp_off 0, header unreadable", exit_normal, 0, {.block = unreadable, .local_jmp_off = 0x20}},
    {"ret_off set", exit_block, 0x300, {.jmp_off = 0x10, .local_jmp_off = 0x20, .ret_off = 0x300}},
    {"ret_off 0 falls back to the local lookup",
     exit_block,
     0x20,
     {.jmp_off = 0x10, .local_jmp_off = 0x20}},
    {"ret_off 0 and local_jmp_off 0: normal path", exit_normal, 0, {.jmp_off = 0x10}},
};
// Each word that means "no return offset" falls back to the local lookup.
const stated_row lookup_ret_local_rows[] = {
    {"no block", exit_invalid, 0, {.block = none, .jmp_off = 0x10, .local_jmp_off = 0x20}},
    {"local_jmp_off 0, header unreadable", exit_normal, 0, {.block = unreadable, .jmp_off = 0x10}},
    {"ret_local_off 0 falls back",
     exit_block,
     0x20,
     {.jmp_off = 0x10, .local_jmp_off = 0x20, .ret_local_off = 0}},
    {"ret_local_off 0x9090 falls back",
     exit_block,
     0x20,
     {.jmp_off = 0x10, .local_jmp_off = 0x20, .ret_local_off = 0x9090}},
    {"ret_local_off 0x90909090 falls back",
     exit_block,
     0x20,
     {.jmp_off = 0x10, .local_jmp_off = 0x20, .ret_local_off = 0x90909090}},
    {"ret_local_off set",
     exit_block,
     0x1234,
     {.jmp_off = 0x10, .local_jmp_off = 0x20, .ret_local_off = 0x1234}},
};
const stated_row lookup_plt_rows[] = {
    {"no block", exit_invalid, 0, {.block = none, .jmp_off = 0x10, .local_jmp_off = 0x20}},
    {"jmp_off 0, header unreadable", exit_normal, 0, {.block = unreadable, .local_jmp_off = 0x20}},
    {"plt_off 0x10 falls back to _G_lookup",
     exit_block,
     0x44,
     {.jmp_off = 0x44, .local_jmp_off = 0x20}},
    {"plt_off set", exit_block, 0x400, {.jmp_off = 0x44, .plt_off = 0x400}},
    {"plt_off 0 goes to block_addr", exit_block, 0, {.jmp_off = 0x44, .plt_off = 0}},
};

}  // namespace

void run_outcome_group(environment& env) {
  row_list& l = begin_rows(env, "outcome");
  add_rows(l, stub_lookup, lookup_rows);
  add_rows(l, stub_lookup_local, lookup_local_rows);
  add_rows(l, stub_lookup_ret, lookup_ret_rows);
  add_rows(l, stub_lookup_ret_local, lookup_ret_local_rows);
  add_rows(l, stub_lookup_plt, lookup_plt_rows);
  run_rows(l);
}
