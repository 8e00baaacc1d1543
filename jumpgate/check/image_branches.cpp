#include "image_branches.h"

#include <stdarg.h>
#include <stdio.h>
#include <string.h>

#include "case_report.h"
#include "disassembler.h"
#include "jumpgate_stubs.h"
#include "location.h"

namespace {

// Where the image puts each stub, its exported address and the exit labels.
struct code_map {
  const elf_file& f;
  // dyn is searched for the stubs and main, all for the exit labels. These are references, so the
  // file and both tables must outlive the map.
  const symbols &dyn, &all;
  uint32_t text_lo = 0, text_hi = 0;      // the code section that holds _G_lookup
  uint32_t exported[stub_count] = {};     // 0: not exported
  uint32_t label_at[label_count] = {};    // 0: no full symbol table, or no such label
  uint32_t stretch_end[stub_count] = {};  // a stub's code: [boundary, stretch_end)
  uint32_t copy_at[label_count] = {};     // each exit copy, as its owner branches to it

  code_map(const elf_file& file, const symbols& d, const symbols& a) : f(file), dyn(d), all(a) {}
};

// Takes the bounds of the section that holds _G_lookup as the library's code. On false, WHY holds
// the reason and the bounds stay 0, so nothing else in the map can be used.
bool find_code_section(code_map& m, line_buffer& why) {
  const Elf32_Sym* lookup = m.dyn.find(stub_table[stub_lookup].name);
  // The index is compared with e_shnum before it selects a section header, because reserved values
  // such as SHN_ABS lie far above a normal table.
  if (!lookup || lookup->st_shndx >= m.f.eh->e_shnum) {
    why.add("no _G_lookup to find the code section by");
    return false;
  }
  const Elf32_Shdr& s = m.f.sh[lookup->st_shndx];
  if (!(s.sh_flags & SHF_EXECINSTR) || !image_bytes(m.f, s.sh_addr, s.sh_size)) {
    why.add("_G_lookup is not in a code section that the file holds");
    return false;
  }
  m.text_lo = s.sh_addr;
  m.text_hi = s.sh_addr + s.sh_size;
  return true;
}

// Needs the bounds from find_code_section. A symbol outside them is treated like a missing one and
// keeps the value 0.
void map_symbols(code_map& m) {
  for (int k = 0; k < stub_count; ++k) {
    const Elf32_Sym* s = m.dyn.find(stub_table[k].name);
    if (s && s->st_shndx != SHN_UNDEF && s->st_value >= m.text_lo && s->st_value < m.text_hi)
      m.exported[k] = s->st_value;
  }
  for (int l = 0; l < label_count; ++l) {
    const Elf32_Sym* s = m.all.find(exit_label_table[l].name);
    if (s && s->st_value >= m.text_lo && s->st_value < m.text_hi) m.label_at[l] = s->st_value;
  }
  const Elf32_Sym* main_fn = m.dyn.find("main");
  // A stretch ends where the next stub's exported address begins, so the fill before that stub's
  // boundary belongs to neither. With a next stub exported at 0x10f0 and a boundary at 0x1100,
  // this stub ends at 0x10f0; if the next is not exported, it ends at 0x1100. The last stub ends
  // at main when main follows it, otherwise at the end of the section. This relies on stub_table
  // being in ascending order of boundary.
  for (int k = 0; k < stub_count; ++k) {
    uint32_t lo = stub_table[k].boundary, end = m.text_hi;
    if (k + 1 < stub_count) {
      end = stub_table[k + 1].boundary;
      uint32_t next = m.exported[k + 1];
      if (next > lo && next < end) end = next;
    } else if (main_fn && main_fn->st_value > lo && main_fn->st_value < end) {
      end = main_fn->st_value;
    }
    m.stretch_end[k] = end;
  }
}

// The stub whose code holds OFF, or stub_count.
int stretch_of(const code_map& m, uint32_t off) {
  // An offset in the fill between two stubs matches no stretch, which is how walk notices a path
  // that runs off the end of its stub.
  for (int k = 0; k < stub_count; ++k)
    if (off >= stub_table[k].boundary && off < m.stretch_end[k]) return k;
  return stub_count;
}

// Callers test for a length of 0 to learn that nothing could be decoded at AT.
insn decode_at(const code_map& m, uint32_t at) {
  // An x86 instruction has at most 15 bytes, and fewer are offered near the end of the section: 4
  // bytes before text_hi, avail is 4. For an AT beyond text_hi the subtraction wraps, but the
  // range test below then yields no bytes.
  uint32_t avail = m.text_hi - at < 15 ? m.text_hi - at : 15;
  const unsigned char* p =
      at >= m.text_lo && at < m.text_hi ? image_bytes(m.f, at, avail) : nullptr;
  if (!p) {
    insn none;
    none.at = at;
    return none;
  }
  return decode_insn(p, avail, at);
}

// Which exit sequence starts at AT: the instructions up to the first
// control transfer, ending in the exit system call or the jump through
// target_slot.
enum sequence_kind { sequence_none, sequence_invalid, sequence_normal };

// The kind of the sequence at AT and, in LENGTH, its bytes up to and with
// its last instruction.
sequence_kind sequence_at(const code_map& m, uint32_t at, uint32_t* length = nullptr) {
  uint32_t from = at;
  // At most 16 instructions are read, which bounds the search when AT is ordinary code with no
  // exit near.
  for (int n = 0; n < 16; ++n) {
    insn i = decode_at(m, at);
    if (i.length == 0) return sequence_none;
    at += i.length;
    // Updated after each instruction, so it is the length of the sequence only when the result is
    // not sequence_none.
    if (length) *length = at - from;
    if (i.kind == insn_exit_syscall) return sequence_invalid;
    if (i.kind == insn_jump_target_slot) return sequence_normal;
    // A conditional branch, call or other transfer ends the search, so an exit counts only if
    // straight-line code leads to it.
    if (i.kind != insn_other && i.kind != insn_padding) return sequence_none;
  }
  return sequence_none;
}

// The exit label that a sequence of KIND in stub OWNER's stretch is, or
// label_count when that stub carries no copy of it.
int label_for(int owner, sequence_kind kind) {
  // KIND must not be sequence_none, which would match the labels of the invalid path; branch sorts
  // that value out before exit_target gets here.
  for (int l = 0; l < label_count; ++l)
    if ((int)exit_label_table[l].owner == owner &&
        exit_label_table[l].normal == (kind == sequence_normal))
      return l;
  return label_count;
}

// Returned by value, so that the text lives until the end of the call it is an argument of,
// without a shared buffer.
struct label_text {
  char text[96];
};

label_text describe_label(const code_map& m, int label) {
  label_text t;
  if (m.label_at[label])
    snprintf(t.text, sizeof t.text, "%s (%#x)", exit_label_table[label].name, m.label_at[label]);
  else
    snprintf(t.text, sizeof t.text, "%s", exit_label_table[label].name);
  return t;
}

// One stub's code followed from its first instruction along every path.
struct stub_walk {
  // Not const, because exit_target records in copy_at the copies it sees.
  code_map& m;
  stub_id stub;
  char name[64];
  // The three ways out that finish asks about. reached marks a correct one; reported marks a wrong
  // one already reported, so that finish does not also call it missing.
  enum { need_invalid, need_normal, need_fallback, need_count };
  bool reached[need_count] = {};
  bool reported[need_count] = {};
  unsigned failures = 0;
  static const unsigned max_starts = 64, max_steps = 1024;
  // starts is the work list of addresses still to follow or already followed; visited holds the
  // address of each instruction the walk has come to. Both are fixed arrays, and reaching either
  // limit is a failure rather than a silent cut.
  uint32_t starts[max_starts];
  unsigned start_count = 0;
  uint32_t visited[max_steps];
  unsigned visited_count = 0;

  stub_walk(code_map& map, stub_id s) : m(map), stub(s) {
    snprintf(name, sizeof name, "image/branches: %s", stub_table[s].name);
  }

  // The format is argument 3 and not 2, because a member function's hidden this counts as the
  // first.
  void fail(uint32_t at, const char* format, ...) __attribute__((format(printf, 3, 4)));
  void follow(uint32_t at);
  void walk();
  void branch(const insn& i);
  void exit_inline(const insn& i, sequence_kind kind);
  void entry_target(const insn& i, int entered);
  void exit_target(const insn& i, sequence_kind kind);
  void finish();
};

// Can be called several times for one stub. The count it keeps is what stops finish from passing
// the case.
void stub_walk::fail(uint32_t at, const char* format, ...) {
  char detail[512];
  va_list ap;
  va_start(ap, format);
  vsnprintf(detail, sizeof detail, format, ap);
  va_end(ap);
  ++failures;
  case_failed(name, "%s: %s", checked_library().offset(at).text, detail);
}

bool seen(const uint32_t* list, unsigned count, uint32_t at) {
  for (unsigned i = 0; i < count; ++i)
    if (list[i] == at) return true;
  return false;
}

// An address already in the list is dropped, so loops and branches that meet again add no work.
void stub_walk::follow(uint32_t at) {
  if (seen(starts, start_count, at)) return;
  if (start_count == max_starts)
    fail(at, "more than %u branch targets inside the stub; this one is not followed", max_starts);
  else
    starts[start_count++] = at;
}

void stub_walk::walk() {
  follow(stub_table[stub].boundary);
  // start_count can grow while this loop runs, since branch adds targets through follow. The loop
  // ends when no start is left that has not been followed.
  for (unsigned s = 0; s < start_count; ++s) {
    uint32_t at = starts[s];
    // Stopping at a visited address ends loops in the stub's code and avoids judging a shared tail
    // twice.
    while (!seen(visited, visited_count, at)) {
      if (visited_count == max_steps) {
        fail(at, "more than %u instructions on the stub's paths", max_steps);
        return;
      }
      // Marked before the checks below, so that a bad address reached by two paths is reported
      // once.
      visited[visited_count++] = at;
      if (stretch_of(m, at) != stub) {
        fail(at, "the path runs on out of %s's code", stub_table[stub].name);
        break;
      }
      insn i = decode_at(m, at);
      if (i.length == 0) {
        fail(at, "cannot decode the instruction here");
        break;
      }
      bool goes_on = true;
      switch (i.kind) {
        case insn_other:
        case insn_padding:
          break;
        case insn_breakpoint:
          fail(at, "%s on the stub's path", i.text);
          goes_on = false;
          break;
        // Both ways are covered: branch judges the target, and goes_on stays true for the
        // instruction after it.
        case insn_cond_branch:
          branch(i);
          break;
        // Nothing falls through an unconditional jump, so the bytes after it are read only if
        // another branch leads there.
        case insn_jump:
          branch(i);
          goes_on = false;
          break;
        case insn_jump_register:
          goes_on = false;  // the block path
          break;
        case insn_jump_target_slot:
          exit_inline(i, sequence_normal);
          goes_on = false;
          break;
        case insn_exit_syscall:
          exit_inline(i, sequence_invalid);
          goes_on = false;
          break;
        case insn_jump_memory:
          fail(at, "%s: a jump through memory other than target_slot, not relative", i.text);
          goes_on = false;
          break;
        case insn_far:
        case insn_call:
        case insn_return:
          fail(at, "%s: a stub only jumps, relative or through a register or target_slot", i.text);
          goes_on = false;
          break;
      }
      if (!goes_on) break;
      at += i.length;
    }
  }
}

// The order of the tests matters. A stub's own first instruction also lies in its own stretch, but
// a jump to it is judged as an entry. An exit sequence inside the stub's own stretch must be found
// before the own-code test, or it would be followed as plain code and copy_at would miss it.
void stub_walk::branch(const insn& i) {
  if (!i.relative) {
    fail(i.at, "%s: not a relative branch", i.text);
    return;
  }
  uint32_t t = i.target;
  if (t < m.text_lo || t >= m.text_hi) {
    fail(i.at, "%s to %#x, outside the library's code (%#x to %#x)", i.mnemonic, t, m.text_lo,
         m.text_hi);
    return;
  }
  for (int k = 0; k < stub_count; ++k) {
    // The fill is [exported, boundary). It is empty when the two are equal, and skipped for a stub
    // that is not exported, whose 0 would otherwise make all lower code look like fill.
    bool in_fill = m.exported[k] && t >= m.exported[k] && t < stub_table[k].boundary;
    if (t == stub_table[k].boundary || in_fill) return entry_target(i, k);
  }
  sequence_kind kind = sequence_at(m, t);
  if (kind != sequence_none) return exit_target(i, kind);
  if (stretch_of(m, t) == stub) return follow(t);
  fail(i.at, "%s to %s: neither %s's own code, an exit sequence nor a stub's entry", i.mnemonic,
       checked_library().offset(t).text, stub_table[stub].name);
}

// Only the exported address of the fall-back stub is accepted. If that stub is exported at 0x1100
// with its boundary at 0x1110, a jump to 0x1110 fails although it enters the right stub past its
// fill.
void stub_walk::entry_target(const insn& i, int entered) {
  stub_id fallback = stub_table[stub].fallback;
  uint32_t t = i.target;
  char where[160];
  if (t == m.exported[entered])
    snprintf(where, sizeof where, "%s (%#x)", stub_table[entered].name, t);
  else if (t == stub_table[entered].boundary)
    snprintf(where, sizeof where, "the first instruction of %s (%#x)", stub_table[entered].name, t);
  else
    snprintf(where, sizeof where, "the middle of %s's fill (%#x)", stub_table[entered].name, t);
  // stub_count as the fall-back means that the stub has none, so a branch to any stub's entry is
  // wrong.
  if (fallback == stub_count) {
    fail(i.at, "%s to %s: %s falls back to no other stub", i.mnemonic, where,
         stub_table[stub].name);
    return;
  }
  if (entered == fallback && m.exported[fallback] && t == m.exported[fallback]) {
    reached[need_fallback] = true;
    return;
  }
  reported[need_fallback] = true;
  if (!m.exported[fallback])
    fail(i.at, "%s to %s, expected the exported address of %s, which is not exported", i.mnemonic,
         where, stub_table[fallback].name);
  else
    fail(i.at, "%s to %s, expected %s%s (%#x)", i.mnemonic, where,
         entered == fallback ? "its exported address " : "", stub_table[fallback].name,
         m.exported[fallback]);
}

// Judges a branch to an exit sequence by the copy it reaches: the kind picks which of the stub's
// two expected labels applies.
void stub_walk::exit_target(const insn& i, sequence_kind kind) {
  const stub_info& s = stub_table[stub];
  int expected = kind == sequence_normal ? s.normal_exit : s.invalid_exit;
  int need = kind == sequence_normal ? need_normal : need_invalid;
  uint32_t t = i.target;
  int owner = stretch_of(m, t);
  int actual = label_for(owner, kind);
  // With the full symbol table a branch must hit the label itself; a
  // stripped library only shows which copy the branch reaches.
  bool right = m.label_at[expected] ? t == m.label_at[expected]
                                    : owner == (int)exit_label_table[expected].owner;
  if (right) {
    reached[need] = true;
    // Kept only for a copy in this stub's own stretch, and the first branch seen wins.
    // check_copies_identical uses it for labels without a symbol.
    if (owner == (int)stub && !m.copy_at[expected]) m.copy_at[expected] = t;
    return;
  }
  reported[need] = true;
  char where[224];
  // The label's name is used only when the branch hits its exact address or that address is
  // unknown. Otherwise the message gives the offset, since naming the label would hide that the
  // branch lands beside it.
  if (actual != label_count && (!m.label_at[actual] || m.label_at[actual] == t))
    snprintf(where, sizeof where, "%s", describe_label(m, actual).text);
  else
    snprintf(where, sizeof where, "%s, %s sequence", checked_library().offset(t).text,
             kind == sequence_normal ? "a normal-path" : "an invalid-path");
  fail(i.at, "%s to %s, expected %s", i.mnemonic, where, describe_label(m, expected).text);
}

// An exit sequence that the path runs into without a branch: right only in
// the stub that carries that copy.
void stub_walk::exit_inline(const insn& i, sequence_kind kind) {
  const stub_info& s = stub_table[stub];
  int expected = kind == sequence_normal ? s.normal_exit : s.invalid_exit;
  int need = kind == sequence_normal ? need_normal : need_invalid;
  // The owner may run straight into its copy. Another stub has to branch to the shared one, even
  // if its own bytes would do the same.
  if ((int)exit_label_table[expected].owner == (int)stub) {
    reached[need] = true;
    return;
  }
  reported[need] = true;
  fail(i.at, "%s: the path ends in a copy of its own, expected a branch to %s", i.text,
       describe_label(m, expected).text);
}

// Call once, after walk. It reports the exits that were neither reached nor already reported as
// wrong, and passes the case only if the whole walk had no failure.
void stub_walk::finish() {
  const stub_info& s = stub_table[stub];
  uint32_t first = s.boundary;
  if (!reached[need_invalid] && !reported[need_invalid])
    fail(first, "no branch to %s", describe_label(m, s.invalid_exit).text);
  if (!reached[need_normal] && !reported[need_normal])
    fail(first, "no branch to %s", describe_label(m, s.normal_exit).text);
  if (s.fallback != stub_count && !reached[need_fallback] && !reported[need_fallback])
    fail(first, "no fall-back to the exported address of %s", stub_table[s.fallback].name);
  if (failures == 0) case_passed();
}

// The two copies of each exit sequence, instruction for instruction the
// same: which copy a stub uses must change nothing.
void check_copies_identical(const code_map& m) {
  const char* name = "image/branches: the two copies of each exit sequence are identical";
  line_buffer why;
  const int pairs[2][2] = {{label_normal_jmp, label_normal_jmp2},
                           {label_invalid_jmp, label_invalid_jmp2}};
  for (const auto& pair : pairs) {
    // The symbol's address comes first; without it, the address a walk recorded stands in. If both
    // are 0, the pair is reported as not found.
    uint32_t a = m.label_at[pair[0]] ? m.label_at[pair[0]] : m.copy_at[pair[0]];
    uint32_t b = m.label_at[pair[1]] ? m.label_at[pair[1]] : m.copy_at[pair[1]];
    const char *an = exit_label_table[pair[0]].name, *bn = exit_label_table[pair[1]].name;
    uint32_t alen = 0, blen = 0;
    if (!a || !b || sequence_at(m, a, &alen) == sequence_none ||
        sequence_at(m, b, &blen) == sequence_none) {
      why.add(" %s or %s not found;", an, bn);
      continue;
    }
    const unsigned char *ab = image_bytes(m.f, a, alen), *bb = image_bytes(m.f, b, blen);
    // Both offsets advance together, so the first difference ends the comparison of a pair. With
    // lengths 9 and 7 and equal bytes up to 7, the pass at 7 reports the next instruction of the
    // first copy against the end of the second.
    for (uint32_t at = 0; ab && bb && (at < alen || at < blen);) {
      insn x = decode_at(m, a + at), y = decode_at(m, b + at);
      if (at >= alen || at >= blen || x.length != y.length ||
          memcmp(ab + at, bb + at, x.length) != 0) {
        why.add(" %s+0x%x: %s, but %s+0x%x: %s;", an, at, at < alen ? x.text : "(its end)", bn, at,
                at < blen ? y.text : "(its end)");
        break;
      }
      at += x.length;
    }
  }
  // Each entry in WHY starts with a space and ends with a semicolon; the message skips the first
  // and cuts the last.
  if (why.empty())
    case_passed();
  else
    case_failed(name, "%.*s", (int)why.used - 2, why.text + 1);
}

}  // namespace

// Without a code section there is nothing to decode, so a single failure stands for the whole
// check.
void check_branches(const elf_file& f, const symbols& dyn, const symbols& all) {
  code_map m(f, dyn, all);
  line_buffer why;
  if (!find_code_section(m, why)) {
    case_failed("image/branches", "%s", why.text);
    return;
  }
  map_symbols(m);
  for (int k = 0; k < stub_count; ++k) {
    stub_walk w(m, (stub_id)k);
    w.walk();
    w.finish();
  }
  check_copies_identical(m);
}
