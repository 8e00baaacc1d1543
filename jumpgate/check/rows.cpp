/*
 * Builds tables of hand-written cases for the lookup stubs and hands them to the case runner. A
 * group starts with begin, which clears the one shared list, then chains add and expect to fill
 * rows, and ends with run. run completes the destinations, drops rows that cannot land and expands
 * the others over the entry points; make_case later turns an expanded index back into a full
 * stub_case. Rows may be changed freely until run is called, because nothing is read from them
 * before that.
 */
#include "rows.h"

#include <initializer_list>
#include <stdio.h>
#include <string.h>

#include "report.h"

namespace {

// One stated case before it is expanded over entry points.
struct row {
    const char *name;
    stub_id stub;
    uint32_t target;
    uint32_t block;
    uint16_t jmp_off, local_jmp_off;
    uint32_t plt_off, ret_off, ret_local_off;
    // False where the block address is not one the header words can be put at, such as the
    // unreadable block or an address near the top of memory.
    bool write_header;
    exit_kind kind;
    uint32_t dest;
    uint32_t esp;      // 0: the default
    uint32_t eflags;   // 0: the default
};

// Rows that give no flags run with this value, direction flag set; the clear variant has to be
// asked for.
const uint32_t flags_df_set = JG_EFLAGS_USER | JG_EFLAGS_STATUS | JG_EFLAGS_DF;
const uint32_t flags_df_clear = JG_EFLAGS_USER;

struct row_list {
    environment *env;
    const char *group;
    // add does not test this limit, so a group that grows must stay within 128 rows.
    row rows[128];
    unsigned count;
    // addresses every group builds its rows from
    uint32_t block;    // a readable block in the arena
    uint32_t target;   // a normal-path target in the arena
    uint32_t unreadable;
};

// There is a single static list: a second call wipes the rows of the first, so a group must be run
// before the next one begins.
row_list &begin(environment &env, const char *group)
{
    static row_list list;
    memset(&list, 0, sizeof list);
    list.env = &env;
    list.group = group;
    // The block lies 0x40000 below the target's page, so even block + 0xffff stays short of the
    // default target.
    list.block = (uint32_t)(uintptr_t)env.arena + 0x40000;
    // The 0x234 puts the target inside a page rather than on its edge; the edges have rows of
    // their own.
    list.target = (uint32_t)(uintptr_t)env.arena + 0x80000 + 0x234;
    list.unreadable = (uint32_t)(uintptr_t)env.unreadable;
    return list;
}

// Gives a row that would take the normal path in a lookup: both entry offsets are 0. The caller
// then sets just the fields its case is about. The reference points into the list and stays good
// until the next begin.
row &add(row_list &l, const char *name, stub_id stub)
{
    row &r = l.rows[l.count++];
    r = row{};
    r.name = name;
    r.stub = stub;
    r.target = l.target;
    r.block = l.block;
    // 0 cannot serve as the default here, because a plt_off of 0 is a real offset that leads to
    // the block address itself.
    r.plt_off = JUMPGATE_PLT_OFF_ABSENT;
    r.write_header = true;
    return r;
}

// Hands back the row it was given, so a field can be set in the same expression as add and expect.
row &expect(row &r, exit_kind kind, uint32_t dest = 0)
{
    r.kind = kind;
    r.dest = dest;  // a normal path's destination is the target, set by run()
    return r;
}

struct expansion {
    row_list *list;
    // Row 3 gives 6 for the exported address and 7 for the boundary; halving gets the row back and
    // the remainder the entry point. Two entries for each of 128 rows need 256 places at most.
    unsigned map[512];  // expanded case -> row * 2 + at_boundary
    unsigned count;
};

// Called back by run_cases with an index into the map, not into the rows. It works from the rows
// as run left them, with destinations filled in.
void make_case(unsigned index, stub_case &c, void *context)
{
    expansion &e = *static_cast<expansion *>(context);
    const row_list &l = *e.list;
    const row &r = l.rows[e.map[index] / 2];
    bool at_boundary = e.map[index] % 2;
    snprintf(c.name, sizeof c.name, "%s/%s@%s/%s", l.group, stub_table[r.stub].name,
             entry_names[at_boundary], r.name);
    c.stub = r.stub;
    c.at_boundary = at_boundary;
    c.world.target = r.target;
    c.world.entry = page_entry{ r.block, r.jmp_off, r.local_jmp_off };
    c.world.plt_off = r.plt_off;
    c.world.ret_off = r.ret_off;
    c.world.ret_local_off = r.ret_local_off;
    // Each slot has its own repeated byte, so a value that ends up in the wrong place can be told
    // from the right one.
    const uint32_t slots[5] = { 0xa1a1a1a1, 0xc1c1c1c1, 0xd1d1d1d1, 0x51515151, 0xe1e1e1e1 };
    memcpy(c.world.slots, slots, sizeof slots);
    // The values follow the register numbering, with esp in fifth place. They differ from each
    // other, so two swapped registers show up. esp is the exception to the fixed patterns, since
    // it has to point into a real stack.
    const uint32_t entry[reg_count] = { 0xaaaa0001, 0xcccc0002, 0xdddd0003, 0xbbbb0004,
        r.esp ? r.esp : default_esp(*l.env), 0xbebe0005, 0x5e5e0006, 0xd1d10007 };
    memcpy(c.regs.r, entry, sizeof entry);
    // 0 means that the row gave no flags, so a row cannot ask for a flags word of 0.
    c.eflags = r.eflags ? r.eflags : flags_df_set;
    c.write_header = r.write_header;
    // Marks the exit kind and destination below as claims of the row itself, to be held against
    // the result.
    c.stated = true;
    c.stated_kind = r.kind;
    c.stated_dest = r.dest;
}

// Runs every row at the exported address and, for the later stubs, at the
// 512-byte boundary too.
void run(row_list &l)
{
    static expansion e;
    e.list = &l;
    e.count = 0;
    for (unsigned i = 0; i < l.count; ++i) {
        row &r = l.rows[i];
        // Done here and not in expect, because many rows change their target after calling expect.
        if (r.kind == exit_normal)
            r.dest = r.target;
        // With no block there is nowhere to put header words, whatever the row asked for.
        if (r.block == 0)
            r.write_header = false;
        // An invalid exit goes to no destination, so it needs no landing place. A dropped row
        // counts as one failure, even for a stub with two entry points.
        if (r.kind != exit_invalid && !landable(*l.env, r.dest)) {
            case_failed(l.group, "%s: destination %08x is near executable memory here; "
                        "the case cannot run", r.name, r.dest);
            continue;
        }
        e.map[e.count++] = i * 2;
        // stub_lookup has just the exported entry; the other stubs get a second case.
        if (r.stub != stub_lookup)
            e.map[e.count++] = i * 2 + 1;
    }
    run_cases(*l.env, e.count, make_case, &e);
}

} // namespace

void run_outcome_rows(environment &env)
{
    row_list &l = begin(env, "outcome");
    const uint32_t b = l.block;
    const uint32_t none = l.unreadable;

    // Plain lookups: the three states of a page for each family.
    for (stub_id s : { stub_lookup, stub_lookup_local }) {
        bool local = s == stub_lookup_local;
        expect(add(l, "no block, offsets set", s), exit_invalid).block = 0;
        // Only the other family's offset is set, to 0x30, so a stub that looked at the wrong one
        // would go to the block. The block is unreadable as well: the page entry alone has to
        // decide.
        row &normal = expect(add(l, "block without this family's entry point", s), exit_normal);
        normal.block = none;
        normal.write_header = false;
        (local ? normal.jmp_off : normal.local_jmp_off) = 0x30;
        // The two offsets differ, so the destination shows which was used: b + 0x120 for
        // stub_lookup, b + 0x240 for stub_lookup_local.
        row &block = expect(add(l, "block path", s), exit_block, b + (local ? 0x240 : 0x120));
        block.jmp_off = 0x120;
        block.local_jmp_off = 0x240;
    }

    // _G_lookup_ret
    {
        row &r = expect(add(l, "no block", stub_lookup_ret), exit_invalid);
        r.block = 0; r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.write_header = false;
    }
    {
        // jmp_off decides whether this stub goes near the block at all. The local offset of 0x20
        // must not matter, and the header must not be read first, as that would fault.
        row &r = expect(add(l, "jmp_off 0, header unreadable", stub_lookup_ret), exit_normal);
        r.block = none; r.local_jmp_off = 0x20; r.write_header = false;
    }
    {
        // The header word wins over both entry offsets.
        row &r = expect(add(l, "ret_off set", stub_lookup_ret), exit_block, b + 0x300);
        r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.ret_off = 0x300;
    }
    {
        // The fall-back uses local_jmp_off, so the result is b + 0x20 and not b + 0x10.
        row &r = expect(add(l, "ret_off 0 falls back to the local lookup", stub_lookup_ret),
                        exit_block, b + 0x20);
        r.jmp_off = 0x10; r.local_jmp_off = 0x20;
    }
    {
        // A nonzero jmp_off lets the stub read the header, but with ret_off and local_jmp_off both
        // 0 there is still nothing to enter.
        row &r = expect(add(l, "ret_off 0 and local_jmp_off 0: normal path", stub_lookup_ret),
                        exit_normal);
        r.jmp_off = 0x10;
    }

    // _G_lookup_ret_local
    {
        row &r = expect(add(l, "no block", stub_lookup_ret_local), exit_invalid);
        r.block = 0; r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.write_header = false;
    }
    {
        // The mirror of the row for stub_lookup_ret: here local_jmp_off is the gate, and a jmp_off
        // of 0x10 does not open it.
        row &r = expect(add(l, "local_jmp_off 0, header unreadable", stub_lookup_ret_local),
                        exit_normal);
        r.block = none; r.jmp_off = 0x10; r.write_header = false;
    }
    const struct { const char *name; uint32_t word; } absent_words[] = {
        { "ret_local_off 0 falls back", 0 },
        { "ret_local_off 0x9090 falls back", 0x9090 },
        { "ret_local_off 0x90909090 falls back", 0x90909090 },
    };
    // A word counts as absent when it is 0 or when its low 16 bits are 0x9090; each of these rows
    // must end at the local offset, b + 0x20.
    for (auto &a : absent_words) {
        row &r = expect(add(l, a.name, stub_lookup_ret_local), exit_block, b + 0x20);
        r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.ret_local_off = a.word;
    }
    {
        row &r = expect(add(l, "ret_local_off set", stub_lookup_ret_local), exit_block, b + 0x1234);
        r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.ret_local_off = 0x1234;
    }

    // _G_lookup_plt
    {
        row &r = expect(add(l, "no block", stub_lookup_plt), exit_invalid);
        r.block = 0; r.jmp_off = 0x10; r.local_jmp_off = 0x20; r.write_header = false;
    }
    {
        row &r = expect(add(l, "jmp_off 0, header unreadable", stub_lookup_plt), exit_normal);
        r.block = none; r.local_jmp_off = 0x20; r.write_header = false;
    }
    {
        // plt_off keeps the default from add, so the stub uses jmp_off, 0x44. The local offset of
        // 0x20 is there to expose a fall-back to the wrong family.
        row &r = expect(add(l, "plt_off 0x10 falls back to _G_lookup", stub_lookup_plt),
                        exit_block, b + 0x44);
        r.jmp_off = 0x44; r.local_jmp_off = 0x20;
    }
    {
        row &r = expect(add(l, "plt_off set", stub_lookup_plt), exit_block, b + 0x400);
        r.jmp_off = 0x44; r.plt_off = 0x400;
    }
    {
        // Unlike the ret words, 0 is no sentinel here: it is added like any other offset and gives
        // b + 0.
        row &r = expect(add(l, "plt_off 0 goes to block_addr", stub_lookup_plt), exit_block, b);
        r.jmp_off = 0x44; r.plt_off = 0;
    }
    run(l);
}

void run_edge_cases(environment &env)
{
    row_list &l = begin(env, "edge");
    const uint32_t b = l.block;

    // 16-bit offsets are zero-extended.
    for (uint16_t off : { (uint16_t)0xffff, (uint16_t)0x8000 }) {
        const char *name = off == 0xffff ? "offset 0xffff" : "offset 0x8000";
        // Sign extension would turn 0xffff into -1 and land on b - 1, and 0x8000 would land on b -
        // 0x8000.
        row &p = expect(add(l, name, stub_lookup), exit_block, b + off);
        p.jmp_off = off;
        row &q = expect(add(l, name, stub_lookup_local), exit_block, b + off);
        q.local_jmp_off = off;
        // Here the wide offset is just the gate that has to be nonzero; the destination comes from
        // the header word. The next row does the same for the local family.
        row &r = expect(add(l, name, stub_lookup_ret), exit_block, b + 0x300);
        r.jmp_off = off; r.ret_off = 0x300;
        row &s = expect(add(l, name, stub_lookup_ret_local), exit_block, b + 0x300);
        s.local_jmp_off = off; s.ret_local_off = 0x300;
        row &t = expect(add(l, name, stub_lookup_plt), exit_block, b + off);
        t.jmp_off = off;
        // ret_off stays 0, so this row sends the wide offset through the fall-back path.
        row &u = expect(add(l, name, stub_lookup_ret), exit_block, b + off);
        u.jmp_off = 0x10; u.local_jmp_off = off;
    }

    // Sums wrap past 0xffffffff to low addresses, below mmap_min_addr.
    {
        // 0xfffff000 + 0x1800 is 0x100000800, and dropping the carry leaves 0x800. No header can
        // be written at this block, and the plain lookups need none.
        row &r = expect(add(l, "block_addr + jmp_off wraps", stub_lookup), exit_block, 0x800);
        r.block = 0xfffff000; r.jmp_off = 0x1800; r.write_header = false;
        row &s = expect(add(l, "block_addr + local_jmp_off wraps", stub_lookup_local),
                        exit_block, 0x800);
        s.block = 0xfffff000; s.local_jmp_off = 0x1800; s.write_header = false;
        // The remaining stubs must read a header, so the block stays in the arena and the word
        // does the wrapping. With b at 0x10040000 the word is 0xeffc0500, and the sum is 0x500
        // again.
        uint32_t to_low = 0x500 - b;
        row &t = expect(add(l, "block_addr + ret_off wraps", stub_lookup_ret), exit_block, 0x500);
        t.jmp_off = 0x10; t.ret_off = to_low;
        row &u = expect(add(l, "block_addr + ret_local_off wraps", stub_lookup_ret_local),
                        exit_block, 0x500);
        u.local_jmp_off = 0x10; u.ret_local_off = to_low;
        row &v = expect(add(l, "block_addr + plt_off wraps", stub_lookup_plt), exit_block, 0x500);
        v.jmp_off = 0x10; v.plt_off = to_low;
    }

    // The first and last entries, and page boundaries of the target.
    for (stub_id s : { stub_lookup, stub_lookup_local, stub_lookup_ret,
                       stub_lookup_ret_local, stub_lookup_plt }) {
        // The target is set after expect, and run then copies it into dest, so this row expects a
        // landing at address 0.
        row &z = expect(add(l, "target 0: first entry, normal path to 0", s), exit_normal);
        z.target = 0; z.block = l.unreadable; z.write_header = false;
        row &f = expect(add(l, "target 0xffffffff: last entry, normal path", s), exit_normal);
        f.target = 0xffffffff; f.block = l.unreadable; f.write_header = false;
    }
    {
        row &z = expect(add(l, "target 0: first entry, block path", stub_lookup), exit_block, b + 0x10);
        z.target = 0; z.jmp_off = 0x10;
        row &f = expect(add(l, "target 0xffffffff: last entry, block path", stub_lookup_local),
                        exit_block, b + 0x10);
        f.target = 0xffffffff; f.local_jmp_off = 0x10;
        // Targets page + 0xfff and page + 0x1000 are one byte apart but belong to different pages,
        // so a page index that is off by one shows up here.
        uint32_t page = (uint32_t)(uintptr_t)env.arena + 0x60000;
        row &first = expect(add(l, "first byte of a page", stub_lookup), exit_block, b + 0x10);
        first.target = page; first.jmp_off = 0x10;
        row &last = expect(add(l, "last byte of a page", stub_lookup), exit_block, b + 0x10);
        last.target = page + 0xfff; last.jmp_off = 0x10;
        row &next = expect(add(l, "first byte of the next page", stub_lookup_local),
                           exit_block, b + 0x10);
        next.target = page + 0x1000; next.local_jmp_off = 0x10;
        row &lastn = expect(add(l, "last byte of a page, normal path", stub_lookup_plt), exit_normal);
        lastn.target = page + 0xfff; lastn.block = l.unreadable; lastn.write_header = false;
    }

    // Header words at and near their absent values.
    const struct { const char *name; stub_id stub; uint32_t word; bool falls_back; } words[] = {
        { "plt_off 0x0f", stub_lookup_plt, 0x0f, false },
        { "plt_off 0x11", stub_lookup_plt, 0x11, false },
        { "plt_off 0x110", stub_lookup_plt, 0x110, false },
        { "plt_off 0x10010", stub_lookup_plt, 0x10010, false },
        { "plt_off 0xfffffff0: 16 bytes before the block", stub_lookup_plt, 0xfffffff0, false },
        { "ret_off 1", stub_lookup_ret, 1, false },
        { "ret_off 0x10", stub_lookup_ret, 0x10, false },
        { "ret_off 0x90909090 is an offset", stub_lookup_ret, 0x90909090, false },
        { "ret_off 0xfffffff0", stub_lookup_ret, 0xfffffff0, false },
        { "ret_local_off 0x90900000 is an offset", stub_lookup_ret_local, 0x90900000, false },
        { "ret_local_off 0x9091", stub_lookup_ret_local, 0x9091, false },
        { "ret_local_off 0x9190", stub_lookup_ret_local, 0x9190, false },
        { "ret_local_off 0x90", stub_lookup_ret_local, 0x90, false },
        { "ret_local_off 0xfffffff0", stub_lookup_ret_local, 0xfffffff0, false },
        { "ret_local_off 0x00019090 falls back", stub_lookup_ret_local, 0x00019090, true },
        { "ret_local_off 0xffff9090 falls back", stub_lookup_ret_local, 0xffff9090, true },
        { "ret_local_off 0x12349090 falls back", stub_lookup_ret_local, 0x12349090, true },
    };
    // The two entry offsets differ from each other and from the words, so each possible choice has
    // its own destination. The word 0x0f must give b + 0x0f, 0xfffffff0 wraps to b - 16, and
    // 0x00019090, whose low half is the mark, must give b + 0x48.
    for (auto &w : words) {
        row &r = add(l, w.name, w.stub);
        r.jmp_off = 0x64;
        r.local_jmp_off = 0x48;
        if (w.stub == stub_lookup_plt) r.plt_off = w.word;
        if (w.stub == stub_lookup_ret) r.ret_off = w.word;
        if (w.stub == stub_lookup_ret_local) r.ret_local_off = w.word;
        // The rows marked as falling back are all for stub_lookup_ret_local, so the local offset,
        // 0x48, is the right one for them.
        expect(r, exit_block, w.falls_back ? b + 0x48 : b + w.word);
    }
    {
        // The local stubs must ignore the other family's offset: a jmp_off of 0 neither stops them
        // nor, in the last row, does a nonzero one help them.
        row &r = expect(add(l, "jmp_off 0 with local_jmp_off set", stub_lookup_ret_local),
                        exit_block, b + 0x600);
        r.local_jmp_off = 0x48; r.ret_local_off = 0x600;
        row &s = expect(add(l, "jmp_off 0 with local_jmp_off set", stub_lookup_local),
                        exit_block, b + 0x48);
        s.local_jmp_off = 0x48;
        row &t = expect(add(l, "local_jmp_off 0 with jmp_off set", stub_lookup_local), exit_normal);
        t.jmp_off = 0x48;
    }

    // ebx, ebp, esp and the direction flag pass through; nothing is pushed
    // even with the stack pointer on the lowest byte of its mapping.
    uint32_t bottom = (uint32_t)(uintptr_t)env.stack;
    for (stub_id s : { stub_lookup, stub_lookup_local, stub_lookup_ret,
                       stub_lookup_ret_local, stub_lookup_plt }) {
        // With all five offsets at 0x200, every stub lands on b + 0x200 whichever it picks, so one
        // row serves them all and tests just the flags and registers.
        row &clear = expect(add(l, "direction flag clear, block path", s), exit_block, b + 0x200);
        clear.jmp_off = 0x200; clear.local_jmp_off = 0x200; clear.ret_off = 0x200;
        clear.ret_local_off = 0x200; clear.plt_off = 0x200; clear.eflags = flags_df_clear;
        row &low = expect(add(l, "esp at the bottom of its stack, block path", s),
                          exit_block, b + 0x200);
        low.jmp_off = 0x200; low.local_jmp_off = 0x200; low.ret_off = 0x200;
        low.ret_local_off = 0x200; low.plt_off = 0x200; low.esp = bottom;
        // Both entry offsets are 0 and the block is unreadable, so this pairs the low stack
        // pointer with the exit that reads no header.
        row &lown = expect(add(l, "esp at the bottom of its stack, normal path", s), exit_normal);
        lown.block = l.unreadable; lown.write_header = false; lown.esp = bottom;
        lown.eflags = flags_df_clear;
    }
    // The header words stay at their absent values, so these three stubs take their longer path.
    // Equal entry offsets give one destination for both families.
    for (stub_id s : { stub_lookup_ret, stub_lookup_ret_local, stub_lookup_plt }) {
        row &r = expect(add(l, "esp at the bottom of its stack, fall-back", s), exit_block,
                        b + 0x48);
        r.jmp_off = 0x48; r.local_jmp_off = 0x48; r.esp = bottom;
    }
    run(l);
}
