#include "harness.h"

#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "location.h"
#include "report.h"

const char *const entry_names[2] = { "export", "boundary" };

namespace {

const uint32_t arena_bytes = 1u << 20;
const uint32_t stack_bytes = 2 * 4096;
const uint32_t page = 4096;
// Keep landing places this far from mappings that are not ours, so that a
// faulty stub that misses its destination by a 16-bit offset still lands in
// memory that cannot run.
const uint32_t foreign_margin = 0x20000;

bool within(uint32_t addr, const void *base, uint32_t size)
{
    uint32_t lo = (uint32_t)(uintptr_t)base;
    return addr >= lo && addr - lo < size;
}

// The memory the checker maps itself, none of it executable.
bool is_own(const environment &env, uint32_t addr)
{
    return within(addr, (const void *)(uintptr_t)JUMPGATE_TABLE_ADDR, JUMPGATE_TABLE_SIZE) ||
           within(addr, env.arena, env.arena_size) ||
           within(addr, env.stack - page, env.stack_size + 2 * page) ||
           within(addr, env.unreadable, page);
}

uint32_t stack_pattern(uint32_t addr)
{
    return addr ^ 0x5a17c0deu;
}

// Records every mapping that is not ours. Executable permission cannot be
// told from /proc/self/maps everywhere (an emulator may show its own view of
// the page protections), so anything mapped is kept away from.
void read_foreign_mappings(environment &env)
{
    env.foreign_count = 0;
    FILE *f = fopen("/proc/self/maps", "r");
    if (!f)
        return;
    char line[512];
    while (fgets(line, sizeof line, f) && env.foreign_count < environment::max_foreign) {
        unsigned long lo, hi;
        if (sscanf(line, "%lx-%lx", &lo, &hi) != 2 || is_own(env, (uint32_t)lo))
            continue;
        env.foreign_lo[env.foreign_count] = (uint32_t)lo;
        env.foreign_hi[env.foreign_count] = (uint32_t)(hi - 1);
        ++env.foreign_count;
    }
    fclose(f);
}

void *map_anywhere(uint32_t size, int prot)
{
    void *p = mmap(nullptr, size, prot, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
    return p == MAP_FAILED ? nullptr : p;
}

struct snapshot {
    uint8_t slots[JUMPGATE_SLOTS_END - JUMPGATE_SLOTS_BEGIN];
    page_entry entry;
    uint8_t header[0x20];
};

// One runner thread's view of the cases: shared with the thread that waits.
struct runner {
    environment *env;
    case_source source;
    void *context;
    unsigned next, count;
    volatile unsigned current;
    stub_case c;
    snapshot before;
    jg_thread thread;
    bool thread_ready;
};

page_entry *entry_of(const stub_case &c)
{
    return jg_entry_of(c.world.target);
}

uint8_t *header_of(const stub_case &c)
{
    return reinterpret_cast<uint8_t *>(static_cast<uintptr_t>(c.world.entry.block_addr));
}

void put32(uint8_t *p, uint32_t v)
{
    memcpy(p, &v, 4);
}

void stage(runner &r)
{
    stub_case &c = r.c;
    environment &env = *r.env;
    *entry_of(c) = c.world.entry;
    if (c.write_header) {
        uint8_t *h = header_of(c);
        put32(h + JUMPGATE_BLOCK_PLT_OFF, c.world.plt_off);
        put32(h + JUMPGATE_BLOCK_RET_OFF, c.world.ret_off);
        put32(h + JUMPGATE_BLOCK_RET_LOCAL_OFF, c.world.ret_local_off);
        memcpy(r.before.header, h, sizeof r.before.header);
    }
    uint32_t *stack = reinterpret_cast<uint32_t *>(env.stack);
    for (uint32_t i = 0; i < env.stack_size / 4; ++i)
        stack[i] = stack_pattern((uint32_t)(uintptr_t)(stack + i));
    r.before.entry = c.world.entry;
}

void unstage(runner &r)
{
    stub_case &c = r.c;
    page_entry zero = {};
    *entry_of(c) = zero;
    if (c.write_header)
        memset(header_of(c), 0, 0x20);
}

void check_memory(runner &r, line_buffer &why)
{
    stub_case &c = r.c;
    environment &env = *r.env;
    if (r.thread_ready) {
        const uint8_t *slots = r.thread.segment + JUMPGATE_SLOTS_BEGIN;
        if (memcmp(slots, r.before.slots, sizeof r.before.slots) != 0)
            why.add(" slots written;");
        for (uint32_t i = JUMPGATE_SLOTS_END; i < JG_SEGMENT_SIZE; ++i)
            if (r.thread.segment[i] != 0) {
                why.add(" gs segment written at 0x%x;", i);
                break;
            }
    }
    if (memcmp(entry_of(c), &r.before.entry, sizeof r.before.entry) != 0)
        why.add(" page_entry written;");
    if (c.write_header && memcmp(header_of(c), r.before.header, sizeof r.before.header) != 0)
        why.add(" block header written;");
    const uint32_t *stack = reinterpret_cast<const uint32_t *>(env.stack);
    for (uint32_t i = 0; i < env.stack_size / 4; ++i)
        if (stack[i] != stack_pattern((uint32_t)(uintptr_t)(stack + i))) {
            why.add(" stack written at 0x%08x;", (uint32_t)(uintptr_t)(stack + i));
            break;
        }
    const uint8_t *ud = reinterpret_cast<const uint8_t *>((uintptr_t)env.lib.ud);
    const uint8_t *mapping = reinterpret_cast<const uint8_t *>((uintptr_t)env.lib.mapping);
    for (int i = 0; i < JUMPGATE_UD_SIZE; ++i)
        if (ud[i]) { why.add(" ud written;"); break; }
    for (int i = 0; i < JUMPGATE_MAPPING_SIZE; ++i)
        if (mapping[i]) { why.add(" mapping written;"); break; }
}

void describe_exit(line_buffer &b, const jg_exit &x)
{
    const library_locations &lib = checked_library();
    b.add("signal %d at eip=%s addr=%s eax=%08x ecx=%08x edx=%08x ebx=%08x "
          "esp=%08x ebp=%08x esi=%08x edi=%08x eflags=%08x",
          x.signo, lib.address(x.eip).text, lib.address(x.fault_addr).text, x.eax, x.ecx, x.edx,
          x.ebx, x.esp, x.ebp, x.esi, x.edi, x.eflags);
}

void describe_expected(line_buffer &b, const prediction &p)
{
    b.add("%s", exit_names[p.kind]);
    if (p.kind != exit_invalid)
        b.add(" to %08x", p.dest);
}

// Compares a landing with the prediction; fills WHY with every difference.
void compare_landing(const runner &r, const prediction &p, const jg_exit &x, line_buffer &why)
{
    const stub_case &c = r.c;
    if (p.kind == exit_invalid) {
        why.add(" expected invalid path (thread ends); actual ");
        describe_exit(why, x);
        return;
    }
    if (x.signo != SIGSEGV || x.eip != p.dest || x.fault_addr != p.dest) {
        why.add(" expected %s to %08x with", exit_names[p.kind], p.dest);
        for (int i = 0; i < reg_count; ++i)
            if (!(p.undefined_regs & 1u << i))
                why.add(" %s=%08x", reg_names[i], p.regs.r[i]);
        why.add("; actual ");
        describe_exit(why, x);
        return;
    }
    const uint32_t actual[reg_count] = { x.eax, x.ecx, x.edx, x.ebx, x.esp, x.ebp, x.esi, x.edi };
    for (int i = 0; i < reg_count; ++i)
        if (!(p.undefined_regs & 1u << i) && actual[i] != p.regs.r[i])
            why.add(" %s expected %08x actual %08x;", reg_names[i], p.regs.r[i], actual[i]);
    if ((x.eflags ^ c.eflags) & ~JG_EFLAGS_NOT_COMPARED)
        why.add(" eflags expected %08x actual %08x (outside the status flags);",
                c.eflags, x.eflags);
    const jg_thread &t = r.thread;
    if (x.cs != t.host_cs || x.ss != t.host_ss || x.ds != t.host_ds ||
        x.es != t.host_es || x.fs != t.host_fs || x.gs != t.selector)
        why.add(" segment registers changed: cs=%x ss=%x ds=%x es=%x fs=%x gs=%x;",
                x.cs, x.ss, x.ds, x.es, x.fs, x.gs);
}

void finish_case(runner &r, const jg_exit *landing)
{
    const stub_case &c = r.c;
    prediction p = predict(c.stub, c.world, c.regs);
    line_buffer why;
    if (c.stated && (p.kind != c.stated_kind ||
                     (p.kind != exit_invalid && p.dest != c.stated_dest)))
        why.add(" model predicts %s to %08x, the case states %s to %08x;",
                exit_names[p.kind], p.dest, exit_names[c.stated_kind], c.stated_dest);
    if (landing)
        compare_landing(r, p, *landing, why);
    else if (p.kind != exit_invalid) {
        why.add(" expected ");
        describe_expected(why, p);
        why.add("; actual: the thread ended (invalid path);");
    }
    check_memory(r, why);
    unstage(r);
    if (why.empty())
        case_passed();
    else
        case_failed(c.name, "%s", why.text + 1);
}

void prepare(runner &r, unsigned index)
{
    memset(&r.c, 0, sizeof r.c);
    r.source(index, r.c, r.context);
    stage(r);
}

void *runner_main(void *arg)
{
    runner &r = *static_cast<runner *>(arg);
    r.thread_ready = jg_thread_init(&r.thread) == 0;
    if (!r.thread_ready)
        return nullptr;
    for (unsigned i = r.next; i < r.count; ++i) {
        r.current = i;
        prepare(r, i);
        stub_case &c = r.c;
        thread_slot_block *slots = jg_slots(&r.thread);
        slots->target_slot = c.world.target;
        slots->eax_slot = c.world.slots[0];
        slots->ecx_slot = c.world.slots[1];
        slots->edx_slot = c.world.slots[2];
        slots->esi_slot = c.world.slots[3];
        slots->edi_slot = c.world.slots[4];
        memcpy(r.before.slots, slots, sizeof r.before.slots);
        jg_regs in;
        memcpy(&in, c.regs.r, sizeof c.regs.r);
        in.eflags = c.eflags;
        jg_exit landing = {};
        jg_enter(&r.thread, entry_point(*r.env, c.stub, c.at_boundary), &in, &landing);
        finish_case(r, &landing);
    }
    r.current = r.count;
    jg_thread_release(&r.thread);
    r.thread_ready = false;
    return nullptr;
}

} // namespace

bool environment_init(environment &env, const char *library_path, char *why)
{
    memset(&env, 0, sizeof env);
    if (jg_library_open(library_path, &env.lib, why) != 0)
        return false;
    checked_library().set_base(env.lib.base);
    int rc = jg_table_map();
    if (rc != 0) {
        snprintf(why, 256, "cannot map the table at 0x%08x: %s", JUMPGATE_TABLE_ADDR,
                 strerror(-rc));
        return false;
    }
    env.arena = static_cast<uint8_t *>(map_anywhere(arena_bytes, PROT_READ | PROT_WRITE));
    env.arena_size = arena_bytes;
    uint8_t *stack_area = static_cast<uint8_t *>(map_anywhere(stack_bytes + 2 * page, PROT_NONE));
    env.unreadable = static_cast<uint8_t *>(map_anywhere(page, PROT_NONE));
    if (!env.arena || !stack_area || !env.unreadable ||
        mprotect(stack_area + page, stack_bytes, PROT_READ | PROT_WRITE) != 0) {
        snprintf(why, 256, "cannot map the test memory");
        return false;
    }
    env.stack = stack_area + page;
    env.stack_size = stack_bytes;
    read_foreign_mappings(env);
    return true;
}

uint32_t entry_point(const environment &env, stub_id stub, bool at_boundary)
{
    if (at_boundary)
        return env.lib.base + stub_table[stub].boundary;
    return env.lib.stub[stub];
}

bool landable(const environment &env, uint32_t addr)
{
    if (is_own(env, addr))
        return true;
    for (unsigned i = 0; i < env.foreign_count; ++i) {
        uint64_t lo = env.foreign_lo[i] >= foreign_margin ? env.foreign_lo[i] - foreign_margin : 0;
        uint64_t hi = (uint64_t)env.foreign_hi[i] + foreign_margin;
        if (addr >= lo && addr <= hi)
            return false;
    }
    return true;
}

uint32_t default_esp(const environment &env)
{
    return (uint32_t)(uintptr_t)env.stack + env.stack_size - 0x800;
}

void run_cases(environment &env, unsigned count, case_source source, void *context)
{
    static runner r;
    memset(&r, 0, sizeof r);
    r.env = &env;
    r.source = source;
    r.context = context;
    r.count = count;
    r.next = 0;
    while (r.next < count) {
        r.current = r.next;
        pthread_t tid;
        if (pthread_create(&tid, nullptr, runner_main, &r) != 0) {
            case_failed("runner", "cannot start a runner thread");
            return;
        }
        pthread_join(tid, nullptr);
        if (r.current >= count)
            break;
        if (!r.thread_ready && r.current == r.next && r.c.name[0] == 0) {
            case_failed("runner", "cannot give the runner thread a gs slot segment");
            return;
        }
        // The runner ended inside a stub: the invalid path of case `current`.
        finish_case(r, nullptr);
        if (r.thread_ready) {
            jg_thread_discard(&r.thread);
            r.thread_ready = false;
        }
        r.next = r.current + 1;
    }
}
