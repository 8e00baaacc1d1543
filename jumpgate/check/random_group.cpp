// The random group: a seeded differential run. Random entries, header words
// (biased to the sentinels), targets, registers, flags and entry points,
// each checked against the model.
#include "groups.h"

#include <stdio.h>
#include <string.h>

namespace {

// splitmix64: small, fast, and the same sequence everywhere for a seed.
struct random_source {
  uint64_t state;
  uint32_t next() {
    uint64_t z = (state += 0x9e3779b97f4a7c15ull);
    z = (z ^ (z >> 30)) * 0xbf58476d1ce4e5b9ull;
    z = (z ^ (z >> 27)) * 0x94d049bb133111ebull;
    return (uint32_t)((z ^ (z >> 31)) >> 32);
  }
  // Uses up one number of the sequence whatever the answer, so adding or reordering calls changes
  // the values drawn after them for the same seed. n must not be 0.
  bool one_in(uint32_t n) { return next() % n == 0; }
};

struct run_context {
  environment* env;
  uint64_t seed;
};

uint16_t random_offset(random_source& r) {
  if (r.one_in(4)) return 0;
  if (r.one_in(12)) return 0xffff;
  if (r.one_in(12)) return (uint16_t)(0x8000 | (r.next() & 0xff));
  return (uint16_t)r.next();
}

uint32_t random_plt_off(random_source& r) {
  if (r.one_in(4)) return JUMPGATE_PLT_OFF_ABSENT;
  if (r.one_in(12)) return 0;
  if (r.one_in(12)) return 0xfffffff0;
  // The remainder is 0 to 4, so the word lands between two below the absent value and two above
  // it, the absent value included.
  if (r.one_in(8)) return JUMPGATE_PLT_OFF_ABSENT + (r.next() % 5) - 2;
  return r.next();
}

uint32_t random_ret_off(random_source& r) {
  if (r.one_in(4)) return 0;
  if (r.one_in(12)) return 0x90909090;
  return r.next();
}

uint32_t random_ret_local_off(random_source& r) {
  if (r.one_in(6)) return 0;
  // The shift binds before the or: a draw of 0x1234 becomes 0x12340000 with the mark in the bits
  // below it.
  if (r.one_in(4)) return r.next() << 16 | JUMPGATE_RET_LOCAL_NOP_MARK;
  if (r.one_in(12)) return 0x90909090;
  if (r.one_in(12)) return 0x90900000 | (r.next() & 0xffff);
  return r.next();
}

uint32_t random_target(random_source& r) {
  uint32_t t = r.next();
  // Favours page edges: 0x12345678 becomes 0x12345000 here, or 0x12345fff in the branch below.
  if (r.one_in(8))
    t &= ~0xfffu;
  else if (r.one_in(8))
    t |= 0xfff;
  return t;
}

// Keeps 0x20000 bytes clear at both ends of the arena, so a block plus any 16-bit offset is still
// inside it. The arena must be larger than 0x40000 bytes, or the modulus is zero or wraps.
uint32_t arena_block(const environment& env, random_source& r) {
  uint32_t lo = (uint32_t)(uintptr_t)env.arena + 0x20000;
  return lo + r.next() % (env.arena_size - 0x40000);
}

void draw(random_source& r, const environment& env, stub_case& c) {
  c.stub = (stub_id)(r.next() % stub_count);
  c.at_boundary = c.stub != stub_lookup && r.one_in(2);
  c.world.target = random_target(r);
  // One case in 40 has no block. The rest are split between arena addresses and arbitrary ones,
  // where the | 1 keeps a draw of 0 from turning into another case without a block.
  if (r.one_in(40))
    c.world.entry.block_addr = 0;
  else if (r.one_in(2))
    c.world.entry.block_addr = arena_block(env, r);
  else
    c.world.entry.block_addr = r.next() | 1;
  c.world.entry.jmp_off = random_offset(r);
  c.world.entry.local_jmp_off = random_offset(r);
  c.world.plt_off = random_plt_off(r);
  c.world.ret_off = random_ret_off(r);
  c.world.ret_local_off = random_ret_local_off(r);
  for (uint32_t& s : c.world.slots)
    s = r.next();
  for (uint32_t& reg : c.regs.r)
    reg = r.next();
  // Must follow the loop above, which fills this register with a random value too. Any byte of the
  // stack can come up, aligned or not.
  c.regs.r[r_esp] = (uint32_t)(uintptr_t)env.stack + r.next() % env.stack_size;
  c.eflags = JG_EFLAGS_USER | (r.next() & JG_EFLAGS_STATUS) | (r.one_in(2) ? JG_EFLAGS_DF : 0);
}

void make_case(unsigned index, stub_case& c, void* context) {
  const run_context& ctx = *static_cast<run_context*>(context);
  const environment& env = *ctx.env;
  // The starting state depends on seed and index alone, so a case does not depend on how many
  // numbers earlier cases used. Rejected draws continue the same sequence.
  random_source r = {ctx.seed * 0x100000001b3ull + index};
  prediction p;
  // Where little of the address space is free of other mappings, a draw
  // may never find a landing place; the case then does not run.
  const unsigned max_draws = 1000;
  unsigned draws = 0;
  for (;; ++draws) {
    // Leaves before the memset, so the last rejected draw stays in c and still supplies the name
    // below.
    if (draws == max_draws) {
      c.cannot_run = "no target and destination away from other mappings found in 1000 draws";
      break;
    }
    memset(&c, 0, sizeof c);
    draw(r, env, c);
    p = predict(c.stub, c.world, c.regs);
    if (p.reads_header) {
      // the header must be readable: put the block in the arena
      if (c.world.entry.block_addr < (uint32_t)(uintptr_t)env.arena + 0x20000 ||
          c.world.entry.block_addr > (uint32_t)(uintptr_t)env.arena + env.arena_size - 0x20000) {
        c.world.entry.block_addr = arena_block(env, r);
        // The destination may be computed from the block address, so the prediction made before
        // the move no longer holds.
        p = predict(c.stub, c.world, c.regs);
      }
      c.write_header = true;
    }
    // An invalid exit has no destination to check, but the target must be landable for every kind
    // of exit.
    if (landable(env, c.world.target) && (p.kind == exit_invalid || landable(env, p.dest))) break;
  }
  const page_entry& e = c.world.entry;
  snprintf(c.name, sizeof c.name,
           "random/%u %s@%s target=%08x block=%08x jmp_off=%04x local_jmp_off=%04x "
           "plt_off=%08x ret_off=%08x ret_local_off=%08x",
           index, stub_table[c.stub].name, entry_names[c.at_boundary], c.world.target, e.block_addr,
           e.jmp_off, e.local_jmp_off, c.world.plt_off, c.world.ret_off, c.world.ret_local_off);
}

}  // namespace

void run_random_group(environment& env, uint64_t seed, unsigned cases) {
  static run_context ctx;
  ctx.env = &env;
  ctx.seed = seed;
  run_cases(env, "random", cases, make_case, &ctx);
}
