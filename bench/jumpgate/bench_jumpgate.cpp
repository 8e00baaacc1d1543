// bench-jumpgate [--runs N] [--json FILE] [LIBJUMPGATE_SO]
//
// The cost of one lookup through each path of the stubs: the block path of
// every stub at its exported address and at its 512-byte boundary, the
// normal path, and the three fall-backs, each against a bare
// register-indirect jump to the same landing code measured in the same run,
// interleaved. Every lookup lands on a jump back into the loop; the figures
// are per lookup, loop and landing included, as they are in the baseline,
// and each path's cost over the bare jump is given net of both.
//
// Those rows are the best case: one target, its table entry and block hot,
// every jump predicted. The last two rows are what a translator meets: many
// targets on pages spread over the whole address space, taken in a random
// order, so that the indirect jumps are mispredicted and the table entries
// are not all in the first-level cache; against a bare jump to the same
// destinations in the same order.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <unistd.h>

#include <random>
#include <set>
#include <string>
#include <vector>

#include "bench_options.h"
#include "benchmark_figures.h"
#include "clock.h"
#include "core_cycles.h"
#include "jg_caller.h"

extern "C" void bench_loop(uint32_t entry, uint32_t count, uint32_t selector);
extern "C" void bench_continue(void);
extern "C" void bench_loop_many(uint32_t entry, uint32_t count, uint32_t selector,
                                const uint32_t* targets);
extern "C" void bench_continue_many(void);
extern "C" void bench_jump_many(uint32_t count, uint32_t selector, const uint32_t* destinations);
extern "C" void bench_continue_jump(void);

namespace {

const char* const program = "bench-jumpgate";
const char* const usage = "bench-jumpgate [--runs N] [--json FILE] [LIBJUMPGATE_SO]";
const uint32_t lookups_per_sample = 1000000;
const uint32_t landing_offset = 0x100;  // landing code inside the block page

// The many-target rows: this many target pages, chosen at random from the
// whole 32-bit space, and as many destinations spread over the block pages.
const uint32_t target_count = 4096;
const uint32_t many_block_pages = 16;
const uint32_t landing_spacing = 16;
const uint32_t first_landing = 0x40;  // past the block header
const uint32_t landings_per_page = (4096 - first_landing) / landing_spacing;

// One measured path: what the table, the block header and the slots hold,
// and where the loop jumps in.
struct path {
  const char* name;
  uint32_t entry;
  page_entry pe;
  uint32_t plt_off, ret_off, ret_local_off;
  bool baseline;
  std::vector<double> ns = {}, cycles = {};
};

struct bench_setup {
  jg_library lib;
  jg_thread thread;
  uint8_t* block;  // one page: header words, then the landing jump
  uint32_t landing;
  core_cycle_counter cycles;
  // The many-target rows: the targets in the order looked up, and the
  // destinations their entries name, for the bare jumps.
  std::vector<uint32_t> targets, destinations;
};

// Writes at `at` a jump to `to`.
void put_jump(uint8_t* at, void (*to)(void)) {
  int32_t rel = (int32_t)((uint32_t)(uintptr_t)to - ((uint32_t)(uintptr_t)at + 5));
  at[0] = 0xe9;
  memcpy(at + 1, &rel, 4);
}

// Two sets of block pages with the same landings: one jumping back into
// the stub loop, one into the bare loop.
uint8_t* landing_pages(void (*back)(void)) {
  const size_t size = many_block_pages * 4096;
  void* p = mmap(nullptr, size, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return nullptr;
  uint8_t* pages = static_cast<uint8_t*>(p);
  for (uint32_t page = 0; page < many_block_pages; ++page)
    for (uint32_t i = 0; i < landings_per_page; ++i)
      put_jump(pages + page * 4096 + first_landing + i * landing_spacing, back);
  mprotect(p, size, PROT_READ | PROT_EXEC);
  return pages;
}

bool set_up_many(bench_setup& s) {
  uint8_t* stub_pages = landing_pages(bench_continue_many);
  uint8_t* bare_pages = landing_pages(bench_continue_jump);
  if (!stub_pages || !bare_pages) return false;
  std::mt19937 random(1234567);
  std::set<uint32_t> pages_taken = {s.landing >> JUMPGATE_PAGE_SHIFT};
  std::vector<uint32_t> page_targets, page_destinations;
  std::uniform_int_distribution<uint32_t> any_page(1, JUMPGATE_TABLE_ENTRIES - 1);
  std::uniform_int_distribution<uint32_t> any_landing(0, many_block_pages * landings_per_page - 1);
  while (page_targets.size() < target_count) {
    uint32_t page = any_page(random);
    if (!pages_taken.insert(page).second) continue;
    uint32_t landing = any_landing(random);
    uint32_t block_page = landing / landings_per_page;
    uint16_t offset = (uint16_t)(first_landing + landing % landings_per_page * landing_spacing);
    uint32_t target = (page << JUMPGATE_PAGE_SHIFT) | (random() & 0xfff);
    *jg_entry_of(target) =
        page_entry{(uint32_t)(uintptr_t)(stub_pages + block_page * 4096), offset, offset};
    page_targets.push_back(target);
    page_destinations.push_back((uint32_t)(uintptr_t)(bare_pages + block_page * 4096) + offset);
  }
  std::uniform_int_distribution<uint32_t> any_target(0, target_count - 1);
  for (uint32_t i = 0; i < lookups_per_sample; ++i) {
    uint32_t k = any_target(random);
    s.targets.push_back(page_targets[k]);
    s.destinations.push_back(page_destinations[k]);
  }
  return true;
}

bool set_up(const std::string& library, bench_setup& s) {
  char why[256];
  if (jg_library_open(library.c_str(), &s.lib, why) != 0) {
    fprintf(stderr, "%s: %s: %s\n", program, library.c_str(), why);
    return false;
  }
  if (jg_table_map() != 0 || jg_thread_init(&s.thread) != 0) {
    fprintf(stderr, "%s: cannot map the table or set up gs\n", program);
    return false;
  }
  void* p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (p == MAP_FAILED) return false;
  s.block = static_cast<uint8_t*>(p);
  s.landing = (uint32_t)(uintptr_t)s.block + landing_offset;
  put_jump(s.block + landing_offset, bench_continue);
  return set_up_many(s);
}

void put_header(bench_setup& s, const path& p) {
  mprotect(s.block, 4096, PROT_READ | PROT_WRITE);
  memcpy(s.block + JUMPGATE_BLOCK_PLT_OFF, &p.plt_off, 4);
  memcpy(s.block + JUMPGATE_BLOCK_RET_OFF, &p.ret_off, 4);
  memcpy(s.block + JUMPGATE_BLOCK_RET_LOCAL_OFF, &p.ret_local_off, 4);
  mprotect(s.block, 4096, PROT_READ | PROT_EXEC);
}

template <typename loop>
void timed(bench_setup& s, path& p, loop run) {
  double t0 = now_ns();
  s.cycles.start();
  run(lookups_per_sample);
  uint64_t cycles = s.cycles.stop();
  double t1 = now_ns();
  p.ns.push_back((t1 - t0) / lookups_per_sample);
  p.cycles.push_back((double)cycles / lookups_per_sample);
}

void measure(bench_setup& s, path& p) {
  *jg_entry_of(s.landing) = p.pe;
  put_header(s, p);
  thread_slot_block* slots = jg_slots(&s.thread);
  *slots = thread_slot_block{s.landing, 0, 0, 0, 0, 0};
  bench_loop(p.entry, 1000, s.thread.selector);  // warm up
  timed(s, p, [&](uint32_t count) { bench_loop(p.entry, count, s.thread.selector); });
}

// The many-target rows; entry 0 is the bare jump.
void measure_many(bench_setup& s, path& p) {
  if (p.entry == 0)
    timed(s, p, [&](uint32_t count) {
      bench_jump_many(count, s.thread.selector, s.destinations.data());
    });
  else
    timed(s, p, [&](uint32_t count) {
      bench_loop_many(p.entry, count, s.thread.selector, s.targets.data());
    });
}

// The block header's words; each sends the header-reading stubs to the
// landing unless a row says otherwise.
struct header_words {
  uint32_t plt_off = landing_offset, ret_off = landing_offset, ret_local_off = landing_offset;
};

// A stub's path: where the loop jumps in (the stub's exported address, or
// its 512-byte boundary at an offset in the image), whether the page's
// entry sends it down the block path or the normal path, and the header.
struct stub_path {
  const char* name;
  stub_id stub;
  uint32_t image_offset;
  bool block_path = true;
  header_words words = {};
};
const uint32_t exported = 0;
const stub_path stub_paths[] = {
    {"_G_lookup, block path", stub_lookup, exported},
    {"_G_lookup, normal path", stub_lookup, exported, false},
    {"_G_lookup_local, block path, exported", stub_lookup_local, exported},
    {"_G_lookup_local, block path, boundary", stub_lookup_local, JUMPGATE_IMAGE_LOOKUP_LOCAL},
    {"_G_lookup_ret, block path, exported", stub_lookup_ret, exported},
    {"_G_lookup_ret, block path, boundary", stub_lookup_ret, JUMPGATE_IMAGE_LOOKUP_RET},
    {"_G_lookup_ret, fall-back to local",
     stub_lookup_ret,
     JUMPGATE_IMAGE_LOOKUP_RET,
     true,
     {.ret_off = 0}},
    {"_G_lookup_ret_local, block path, exported", stub_lookup_ret_local, exported},
    {"_G_lookup_ret_local, block path, boundary", stub_lookup_ret_local,
     JUMPGATE_IMAGE_LOOKUP_RET_LOCAL},
    {"_G_lookup_ret_local, fall-back (0x9090)",
     stub_lookup_ret_local,
     JUMPGATE_IMAGE_LOOKUP_RET_LOCAL,
     true,
     {.ret_local_off = 0x90909090}},
    {"_G_lookup_plt, block path, exported", stub_lookup_plt, exported},
    {"_G_lookup_plt, block path, boundary", stub_lookup_plt, JUMPGATE_IMAGE_LOOKUP_PLT},
    {"_G_lookup_plt, fall-back to _G_lookup",
     stub_lookup_plt,
     JUMPGATE_IMAGE_LOOKUP_PLT,
     true,
     {.plt_off = JUMPGATE_PLT_OFF_ABSENT}},
};

// The bare jump, the baseline, then every stub path.
std::vector<path> paths_for(const bench_setup& s) {
  const uint32_t block = (uint32_t)(uintptr_t)s.block;
  const uint16_t at = landing_offset;
  std::vector<path> paths = {
      {"bare register-indirect jump", s.landing, {block, at, at}, at, at, at, true}};
  for (const stub_path& p : stub_paths) {
    const uint32_t entry =
        p.image_offset == exported ? s.lib.stub[p.stub] : s.lib.base + p.image_offset;
    const uint16_t off = p.block_path ? at : 0;
    const header_words& w = p.words;
    paths.push_back(
        {p.name, entry, {block, off, off}, w.plt_off, w.ret_off, w.ret_local_off, false});
  }
  return paths;
}

std::vector<double> minus(const std::vector<double>& a, const std::vector<double>& b) {
  std::vector<double> d;
  for (size_t i = 0; i < a.size(); ++i)
    d.push_back(a[i] - b[i]);
  return d;
}

}  // namespace

int main(int argc, char** argv) {
  bench_options o = parse_bench_options(argc, argv, program, usage);
  if (o.operands.size() > 1) bench_usage_error(program, usage, "at most one library");
  std::string library = o.operands.empty() ? DEFAULT_LIBRARY : o.operands[0];
  bench_setup s;
  if (!set_up(library, s)) return 1;
  std::vector<path> paths = paths_for(s);
  std::vector<path> many = {
      {"bare register-indirect jump, many destinations", 0, {}, 0, 0, 0, true},
      {"_G_lookup, block path, many targets", s.lib.stub[stub_lookup], {}, 0, 0, 0, false},
  };
  // The order alternates from run to run.
  for (int run = 0; run < o.runs; ++run) {
    if (run % 2 == 0) {
      for (path& p : paths)
        measure(s, p);
      for (path& p : many)
        measure_many(s, p);
    } else {
      for (size_t i = many.size(); i-- > 0;)
        measure_many(s, many[i]);
      for (size_t i = paths.size(); i-- > 0;)
        measure(s, paths[i]);
    }
  }

  bench_report report;
  report.benchmark = "jumpgate";
  report.runs = o.runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  char line[256];
  snprintf(line, sizeof line,
           "%u lookups per run; many targets: %u pages taken at random from the whole "
           "address space, in random order, landing on %u destinations over %u block pages",
           lookups_per_sample, target_count, target_count, many_block_pages);
  report.notes.push_back(line);
  report.notes.push_back(
      "\"added\": the path's cost over the bare jump in the same run, net of the "
      "loop and the landing that both pay");
  report.describe_cycles(s.cycles, "the performance counter's user-mode cycles per lookup");
  const path& bare = paths[0];
  for (const path& p : paths)
    report.add_timed(p.name, "ns/lookup", p.ns, p.cycles, p.baseline ? "" : bare.name);
  for (const path& p : paths)
    if (!p.baseline)
      report.add_timed(std::string(p.name) + ", added", "ns/lookup", minus(p.ns, bare.ns),
                       minus(p.cycles, bare.cycles));
  for (const path& p : many)
    report.add_timed(p.name, "ns/lookup", p.ns, p.cycles, p.baseline ? "" : many[0].name);
  report.add_timed(std::string(many[1].name) + ", added", "ns/lookup",
                   minus(many[1].ns, many[0].ns), minus(many[1].cycles, many[0].cycles));
  report.print_table();
  return report.finish(program, o.json_path) ? 0 : 1;
}
