// bench-jumpgate [--runs N] [--json FILE] [LIBJUMPGATE_SO]
//
// The cost of one lookup through each path of the stubs: the block path of
// every stub at its exported address and at its 512-byte boundary, the
// normal path, and the three fall-backs, each against a bare
// register-indirect jump to the same landing code measured in the same run,
// interleaved. Every lookup lands on a jump back into the loop; the figures
// are per lookup, loop and landing included, as they are in the baseline.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/mman.h>
#include <time.h>
#include <unistd.h>
#include <x86intrin.h>

#include <algorithm>
#include <string>
#include <vector>

#include "jg_caller.h"

extern "C" void bench_loop(uint32_t entry, uint32_t count, uint32_t selector);
extern "C" void bench_continue(void);

namespace {

const uint32_t lookups_per_sample = 1000000;
const uint32_t landing_offset = 0x100;  // landing code inside the block page

struct options {
    int runs = 7;
    std::string json_path;
    std::string library = DEFAULT_LIBRARY;
};

[[noreturn]] void usage(const char *problem)
{
    fprintf(stderr, "bench-jumpgate: %s\n"
            "usage: bench-jumpgate [--runs N] [--json FILE] [LIBJUMPGATE_SO]\n", problem);
    exit(2);
}

options parse_options(int argc, char **argv)
{
    options o;
    bool have_library = false;
    for (int i = 1; i < argc; ++i) {
        std::string word = argv[i];
        bool has_value = i + 1 < argc;
        if (word == "--runs" && has_value) {
            o.runs = atoi(argv[++i]);
            if (o.runs < 1)
                usage("--runs needs a positive number");
        } else if (word == "--json" && has_value) {
            o.json_path = argv[++i];
        } else if (word[0] != '-' && !have_library) {
            o.library = word;
            have_library = true;
        } else {
            usage("bad argument");
        }
    }
    return o;
}

// One measured path: what the table, the block header and the slots hold,
// and where the loop jumps in.
struct path {
    const char *name;
    uint32_t entry;
    page_entry pe;
    uint32_t plt_off, ret_off, ret_local_off;
    bool baseline;
    std::vector<double> ns, cycles;
};

struct spread {
    double median, min, max;
};

spread spread_of(std::vector<double> v)
{
    std::sort(v.begin(), v.end());
    return { v[v.size() / 2], v.front(), v.back() };
}

double now_ns()
{
    timespec t;
    clock_gettime(CLOCK_MONOTONIC, &t);
    return t.tv_sec * 1e9 + t.tv_nsec;
}

struct bench_setup {
    jg_library lib;
    jg_thread thread;
    uint8_t *block;  // one page: header words, then the landing jump
    uint32_t landing;
};

bool set_up(const options &o, bench_setup &s)
{
    char why[256];
    if (jg_library_open(o.library.c_str(), &s.lib, why) != 0) {
        fprintf(stderr, "bench-jumpgate: %s: %s\n", o.library.c_str(), why);
        return false;
    }
    if (jg_table_map() != 0 || jg_thread_init(&s.thread) != 0) {
        fprintf(stderr, "bench-jumpgate: cannot map the table or set up gs\n");
        return false;
    }
    void *p = mmap(nullptr, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    if (p == MAP_FAILED)
        return false;
    s.block = static_cast<uint8_t *>(p);
    s.landing = (uint32_t)(uintptr_t)s.block + landing_offset;
    // landing: jmp rel32 bench_continue
    int32_t rel = (int32_t)((uint32_t)(uintptr_t)bench_continue - (s.landing + 5));
    s.block[landing_offset] = 0xe9;
    memcpy(s.block + landing_offset + 1, &rel, 4);
    return true;
}

void put_header(bench_setup &s, const path &p)
{
    mprotect(s.block, 4096, PROT_READ | PROT_WRITE);
    memcpy(s.block + JUMPGATE_BLOCK_PLT_OFF, &p.plt_off, 4);
    memcpy(s.block + JUMPGATE_BLOCK_RET_OFF, &p.ret_off, 4);
    memcpy(s.block + JUMPGATE_BLOCK_RET_LOCAL_OFF, &p.ret_local_off, 4);
    mprotect(s.block, 4096, PROT_READ | PROT_EXEC);
}

void measure(bench_setup &s, path &p)
{
    *jg_entry_of(s.landing) = p.pe;
    put_header(s, p);
    thread_slot_block *slots = jg_slots(&s.thread);
    *slots = thread_slot_block{ s.landing, 0, 0, 0, 0, 0 };
    bench_loop(p.entry, 1000, s.thread.selector);  // warm up
    double t0 = now_ns();
    uint64_t c0 = __rdtsc();
    bench_loop(p.entry, lookups_per_sample, s.thread.selector);
    uint64_t c1 = __rdtsc();
    double t1 = now_ns();
    p.ns.push_back((t1 - t0) / lookups_per_sample);
    p.cycles.push_back((double)(c1 - c0) / lookups_per_sample);
}

std::vector<path> paths_for(const bench_setup &s)
{
    const jg_library &l = s.lib;
    uint32_t block = (uint32_t)(uintptr_t)s.block;
    uint16_t at = landing_offset;
    const uint32_t b = l.base;
    // header words that send the header-reading stubs to the landing
    const uint32_t plt = at, ret = at, retl = at, absent_plt = JUMPGATE_PLT_OFF_ABSENT;
    return {
        { "bare register-indirect jump", s.landing, { block, at, at }, plt, ret, retl, true, {}, {} },
        { "_G_lookup, block path", l.stub[stub_lookup], { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup, normal path", l.stub[stub_lookup], { block, 0, 0 }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_local, block path, exported", l.stub[stub_lookup_local], { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_local, block path, boundary", b + JUMPGATE_IMAGE_LOOKUP_LOCAL, { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_ret, block path, exported", l.stub[stub_lookup_ret], { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_ret, block path, boundary", b + JUMPGATE_IMAGE_LOOKUP_RET, { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_ret, fall-back to local", b + JUMPGATE_IMAGE_LOOKUP_RET, { block, at, at }, plt, 0, retl, false, {}, {} },
        { "_G_lookup_ret_local, block path, exported", l.stub[stub_lookup_ret_local], { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_ret_local, block path, boundary", b + JUMPGATE_IMAGE_LOOKUP_RET_LOCAL, { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_ret_local, fall-back (0x9090)", b + JUMPGATE_IMAGE_LOOKUP_RET_LOCAL, { block, at, at }, plt, ret, 0x90909090, false, {}, {} },
        { "_G_lookup_plt, block path, exported", l.stub[stub_lookup_plt], { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_plt, block path, boundary", b + JUMPGATE_IMAGE_LOOKUP_PLT, { block, at, at }, plt, ret, retl, false, {}, {} },
        { "_G_lookup_plt, fall-back to _G_lookup", b + JUMPGATE_IMAGE_LOOKUP_PLT, { block, at, at }, absent_plt, ret, retl, false, {}, {} },
    };
}

bool write_json(const options &o, long cores, const std::vector<path> &paths)
{
    FILE *out = fopen(o.json_path.c_str(), "w");
    if (!out)
        return false;
    fprintf(out, "{\n  \"benchmark\": \"jumpgate\",\n  \"cores\": %ld,\n  \"runs\": %d,\n  \"rows\": [\n",
            cores, o.runs);
    double base = spread_of(paths[0].ns).median;
    for (size_t i = 0; i < paths.size(); ++i) {
        spread ns = spread_of(paths[i].ns);
        fprintf(out, "    {\"name\": \"%s\", \"unit\": \"ns/lookup\", \"median\": %.3f, "
                "\"min\": %.3f, \"max\": %.3f", paths[i].name, ns.median, ns.min, ns.max);
        if (!paths[i].baseline)
            fprintf(out, ", \"baseline\": \"%s\", \"ratio\": %.3f", paths[0].name, base / ns.median);
        fprintf(out, "}%s\n", i + 1 < paths.size() ? "," : "");
    }
    fprintf(out, "  ]\n}\n");
    return fclose(out) == 0;
}

void print_table(const options &o, long cores, const std::vector<path> &paths)
{
    printf("jumpgate lookups: %d interleaved runs of %u lookups, %ld cores\n", o.runs,
           lookups_per_sample, cores);
    printf("%-42s %10s %10s %10s %12s %10s\n", "path", "ns median", "ns min", "ns max",
           "cycles med", "vs bare");
    double base = spread_of(paths[0].ns).median;
    for (const path &p : paths) {
        spread ns = spread_of(p.ns), cy = spread_of(p.cycles);
        printf("%-42s %10.2f %10.2f %10.2f %12.1f", p.name, ns.median, ns.min, ns.max, cy.median);
        if (p.baseline)
            printf(" %10s\n", "baseline");
        else
            printf(" %9.2fx\n", base / ns.median);
    }
}

} // namespace

int main(int argc, char **argv)
{
    options o = parse_options(argc, argv);
    bench_setup s;
    if (!set_up(o, s))
        return 1;
    std::vector<path> paths = paths_for(s);
    for (int run = 0; run < o.runs; ++run)
        for (path &p : paths)
            measure(s, p);
    long cores = sysconf(_SC_NPROCESSORS_ONLN);
    print_table(o, cores, paths);
    if (!o.json_path.empty() && !write_json(o, cores, paths)) {
        fprintf(stderr, "bench-jumpgate: cannot write %s\n", o.json_path.c_str());
        return 1;
    }
    return 0;
}
