#include "comparison.h"

#include <algorithm>
#include <bit>
#include <cstdio>
#include <cstring>

#include "side.h"

namespace {

std::string hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08x", v);
  return t;
}

// A register of `n` bytes, little-endian, as one number.
std::string hex_number(const uint8_t* b, size_t n) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", b[n - 1 - i]);
    s += t;
  }
  return s;
}

}  // namespace

std::string register_value(const machine_state& m, int id) {
  if (id < 8) return hex32(m.gpr[id]);
  if (id == id_eip) return hex32(m.eip);
  if (id == id_eflags) return hex32(m.eflags);
  if (id < id_fctrl) return hex_number(m.st[id - id_st0], 10);
  if (id == id_fctrl) return hex32(m.fctrl);
  if (id == id_fstat) return hex32(m.fstat);
  if (id < id_mxcsr) return hex_number(m.xmm[id - id_xmm0], 16);
  if (id == id_mxcsr) return hex32(m.mxcsr);
  return hex_number(m.ymmh[id - id_ymm0h], 16);
}

std::string register_name(int id) {
  static const char* const fixed[] = {"eip", "eflags"};
  if (id < 8) return gpr_names[id];
  if (id < id_st0) return fixed[id - id_eip];
  if (id < id_fctrl) return "st" + std::to_string(id - id_st0);
  if (id == id_fctrl) return "fctrl";
  if (id == id_fstat) return "fstat";
  if (id < id_mxcsr) return "xmm" + std::to_string(id - id_xmm0);
  if (id == id_mxcsr) return "mxcsr";
  return "ymm" + std::to_string(id - id_ymm0h) + "h";
}

bool state_comparison::compare(const instruction_info& done, const instruction_info& next,
                               bool relaxed) {
  const machine_state &r = r_, &s = s_;
  relaxed = relaxed && rules_.on(rule::loader_unchecked);
  diff_count_ = 0;
  const register_marks before = marks_;
  const bool flags_copied = unsettled_read_;
  if (r.eip != s.eip && !explained(r.eip, s.eip)) differs(id_eip);
  const bool loaded_tainted = loads_tainted(done, before);
  const uint8_t data = done.gprs_read & ~done.address_reads;
  const bool from_pointers = (data & (before.pointer_like | before.tainted)) ||
                             (done.xmms_read & before.xmm_tainted) || loaded_tainted;
  compare_gprs(done, relaxed, loaded_tainted, before);
  compare_eflags(done, next, relaxed, from_pointers);
  if (regs_.x87) compare_x87(next, relaxed, loaded_tainted);
  if (regs_.sse) compare_sse(done, relaxed, from_pointers);
  callee_clobbered_ = false;
  if (diff_count_) {
    // Compared again after a side is caught up, `done` starts from here.
    marks_ = before;
    return false;
  }
  note_store(done, loaded_tainted || (done.stores_flags && flags_copied), before);
  std::memcpy(marks_.reference, r.gpr, sizeof r.gpr);
  std::memcpy(marks_.subject, s.gpr, sizeof s.gpr);
  marks_.reference_eflags = r.eflags;
  return true;
}

void state_comparison::compare_gprs(const instruction_info& done, bool relaxed, bool loaded_tainted,
                                    const register_marks& before) {
  uint8_t pointer_like = 0, tainted = 0;
  for (int i = 0; i < GPR_COUNT; ++i) {
    const uint32_t a = r_.gpr[i], b = s_.gpr[i];
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    if (a == b) continue;
    switch (explain_gpr(i, done, relaxed, loaded_tainted, before)) {
      case gpr_difference::pointer_like:
        pointer_like |= bit;
        marks_.delta[i] = b - a;
        break;
      case gpr_difference::tainted:
        tainted |= bit;
        break;
      case gpr_difference::allowed:
        break;
      case gpr_difference::unexplained:
        differs(i);
        break;
    }
  }
  marks_.pointer_like = pointer_like;
  marks_.tainted = tainted;
}

// A register that `done` computed from one address moved by a number (mov,
// lea, add, sub of a number, a push's esp) is that address on the subject's
// side too: it differs by the delta of the address it came from, wherever
// it points (one past a block's end, the other side of a region's edge),
// or by the delta of its own region. Any other difference is the subject's
// fault, named here rather than where the address is next used. Nothing
// is learned from it. False where the register is not such a value.
bool state_comparison::keeps_address(int i, const instruction_info& done, bool loaded_tainted,
                                     const register_marks& before, gpr_difference& how) {
  const uint8_t from = done.sources[i];
  const uint8_t pointers = from & before.pointer_like;
  if (!pointers || (pointers & (pointers - 1)) ||
      (done.keeps_address_of[i] & pointers) != pointers || (from & before.tainted) ||
      loaded_tainted || (done.xmms_read & before.xmm_tainted) || !rules_.on(rule::address_deltas))
    return false;
  const uint32_t a = r_.gpr[i], b = s_.gpr[i];
  const int k = std::countr_zero(pointers);
  how = b - a == before.delta[k] || same_place(a, b) ? gpr_difference::pointer_like
                                                     : gpr_difference::unexplained;
  if (how == gpr_difference::pointer_like) rules_.take(rule::address_deltas);
  return true;
}

state_comparison::gpr_difference state_comparison::explain_gpr(int i, const instruction_info& done,
                                                               bool relaxed, bool loaded_tainted,
                                                               const register_marks& before) {
  const uint32_t a = r_.gpr[i], b = s_.gpr[i];
  const uint8_t bit = static_cast<uint8_t>(1u << i);
  const bool written = done.gprs_written & bit;
  const uint8_t suspect = before.pointer_like | before.tainted;
  gpr_difference how;
  if (written && !relaxed && !callee_clobbered_ &&
      keeps_address(i, done, loaded_tainted, before, how))
    return how;
  if (explained(a, b)) return gpr_difference::pointer_like;
  // After a replaced call, eax is its result where it is one (the same, or
  // an address) and what the callee left there where the function returns
  // nothing (free).
  if (callee_clobbered_ && (i == EAX || i == ECX || i == EDX) &&
      rules_.take(rule::replaced_functions))
    return gpr_difference::tainted;
  if ((suspect & bit) && written && partial_write_explains(i, done)) return gpr_difference::tainted;
  // The thread block's address, as it holds it: its region (the thread's
  // static TLS below it, its descriptor above) gets this delta.
  if (written && done.reads_thread_pointer && a >= 0x10000 && rules_.take(rule::address_deltas)) {
    deltas_.learn(a - 0x1000, a + 0x7ff, b - a, "[thread block]");
    return gpr_difference::pointer_like;
  }
  if (written && done.reads_thread_block && rules_.take(rule::thread_block_ids))
    return gpr_difference::tainted;
  if (written && done.reads_selector && rules_.take(rule::segment_selectors))
    return gpr_difference::tainted;
  if (i == EAX && done.stores_status_word && !((a ^ b) & 0xffff7f00u) &&
      rules_.take(rule::status_word_bits))
    return gpr_difference::allowed;
  if (relaxed && rules_.take(rule::loader_unchecked)) return gpr_difference::tainted;
  // An address left as it was keeps the delta it came with.
  if (!written && (before.pointer_like & bit) && b - a == before.delta[i] &&
      rules_.take(rule::address_deltas))
    return gpr_difference::pointer_like;
  // What is not an address moved by a number (an address masked, shifted,
  // hashed, two addresses subtracted, a value loaded from tainted memory)
  // is tainted.
  const bool from_suspect =
      (done.sources[i] & suspect) || loaded_tainted || (done.xmms_read & before.xmm_tainted);
  if ((((before.tainted & bit) && !written) || (written && from_suspect)) &&
      rules_.take(rule::pointer_taint))
    return gpr_difference::tainted;
  return gpr_difference::unexplained;
}

// A suspect register that `done` wrote only a part of, where the part
// written is the same on both sides (fnstsw's condition codes apart).
bool state_comparison::partial_write_explains(int i, const instruction_info& done) {
  const uint32_t d = r_.gpr[i] ^ s_.gpr[i];
  const uint32_t part = done.written_bits[i];
  if (part == ~0u || (d & part & (done.stores_status_word ? 0x7f00u : ~0u))) return false;
  if (done.stores_status_word && (d & 0xffu) && !rules_.take(rule::status_word_bits)) return false;
  return rules_.take(rule::partial_writes);
}

// Flags that differ where the instruction that wrote them left them
// undefined, or computed them from addresses or in unchecked code, are not
// the program's: they stay unsettled until written again. Where an
// instruction reads undefined ones, or stores flags as data (pushf, lahf),
// the subject takes the reference's; a branch on flags computed from
// addresses is left to show as a parted eip.
void state_comparison::compare_eflags(const instruction_info& done, const instruction_info& next,
                                      bool relaxed, bool from_pointers) {
  const uint32_t flags = 0xcd5;  // CF PF AF ZF SF DF OF
  uint32_t d = (r_.eflags ^ s_.eflags) & flags;
  const uint32_t kept = ~done.eflags_written;
  const uint32_t left_undefined = callee_clobbered_ ? flags : done.eflags_undefined;
  undefined_flags_ = ((undefined_flags_ & kept) | left_undefined) & d;
  address_flags_ = ((address_flags_ & kept) | (relaxed || from_pointers ? d : 0)) & d;
  unsettled_read_ = 0;
  if (!d) return;
  const uint32_t copied =
      d & next.eflags_read & (undefined_flags_ | (next.stores_flags ? address_flags_ : 0));
  if (copied && rules_.take(rule::undefined_flags_copied)) {
    unsettled_read_ = copied;
    d &= ~copied;
    if (!d) return;
  }
  if (!(d & next.eflags_read) && rules_.take(rule::flags_where_read)) return;
  if (relaxed && rules_.take(rule::loader_unchecked)) return;
  if (from_pointers && rules_.take(rule::pointer_taint)) return;
  differs(id_eflags);
}

void state_comparison::compare_x87(const instruction_info& next, bool relaxed,
                                   bool loaded_tainted) {
  const machine_state &r = r_, &s = s_;
  if (regs_.subject_x87_physical && (s.fstat >> 11 & 7)) rules_.take(rule::x87_physical_order);
  bool stack_same = true;
  for (int i = 0; i < 8; ++i)
    if (std::memcmp(r.st[i], s.st[i], 10) != 0) {
      stack_same = false;
      if (!marks_.x87_tainted && !relaxed && !loaded_tainted) differs(id_st0 + i);
    }
  if (stack_same) {
    marks_.x87_tainted = false;
  } else if (relaxed || marks_.x87_tainted) {
    marks_.x87_tainted = true;
    rules_.take(rule::loader_unchecked);
  } else if (loaded_tainted && rules_.take(rule::pointer_taint)) {
    marks_.x87_tainted = true;
  }
  if (r.fctrl != s.fctrl && !relaxed) differs(id_fctrl);
  const uint32_t d = r.fstat ^ s.fstat;
  const uint32_t read = rules_.on(rule::x87_condition_codes_where_read) ? next.fstat_read : 0x4700u;
  if (d & (0x3800u | read)) {
    if (!relaxed) differs(id_fstat);
  } else if (d & 0x4700u) {
    rules_.take(rule::x87_condition_codes_where_read);
  }
}

void state_comparison::compare_sse(const instruction_info& done, bool relaxed, bool from_pointers) {
  const machine_state &r = r_, &s = s_;
  for (int i = 0; i < 8; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    const bool low_same = std::memcmp(r.xmm[i], s.xmm[i], 16) == 0;
    const bool high_same = !regs_.ymm || std::memcmp(r.ymmh[i], s.ymmh[i], 16) == 0;
    if (low_same && high_same) {
      marks_.xmm_tainted &= ~bit;
      continue;
    }
    const bool written = done.xmms_written & bit;
    if ((relaxed && rules_.take(rule::loader_unchecked)) ||
        ((((marks_.xmm_tainted & bit) && !written) || (written && from_pointers)) &&
         rules_.take(rule::pointer_taint))) {
      marks_.xmm_tainted |= bit;
      continue;
    }
    if (!low_same) differs(id_xmm0 + i);
    if (!high_same) differs(id_ymm0h + i);
  }
  uint32_t d = r.mxcsr ^ s.mxcsr;
  if (regs_.mask_mxcsr && (d & 0x3f) && rules_.take(rule::mxcsr_exception_flags)) d &= ~0x3fu;
  if (d && !relaxed) differs(id_mxcsr);
}

bool state_comparison::explained(uint32_t a, uint32_t b) {
  bool learned;
  for (const auto& [ra, sb] : descriptors_)
    if (a == ra && b == sb) return rules_.take(rule::descriptor_numbers);
  if (!rules_.on(rule::address_deltas)) return false;
  if (deltas_.explains(a, b, learned)) {
    rules_.take(rule::address_deltas);
    return true;
  }
  if (guard_known_ && rules_.on(rule::mangled_pointers)) {
    auto demangle = [&](uint32_t v) { return ((v >> 9) | (v << 23)) ^ pointer_guard_; };
    const uint32_t da = demangle(a), db = demangle(b);
    const memory_region* region = deltas_.region_of(da);
    if (region && region->delta_known && db - da == region->delta) {
      rules_.take(rule::mangled_pointers);
      return true;
    }
  }
  return false;
}

bool state_comparison::same_place(uint32_t reference, uint32_t subject) const {
  const memory_region* region = deltas_.region_of(reference);
  return reference >= 0x10000 && region && region->delta_known &&
         subject - reference == region->delta;
}

// The reference's bytes of a memory operand of the instruction that ran,
// from its registers before it (a pushed slot: at esp after it); a repeated
// string instruction's, all its elements, in the direction flag's direction.
state_comparison::byte_range state_comparison::reference_range(const memory_operand& m,
                                                               const instruction_info& done,
                                                               const register_marks& before) const {
  byte_range b;
  if (!m.present || m.other_segment) return b;
  b.start = static_cast<uint32_t>(m.disp);
  if (m.pushed) b.start = r_.gpr[ESP];
  if (m.base >= 0 && !m.pushed) b.start += before.reference[m.base];
  if (m.index >= 0) b.start += before.reference[m.index] * m.scale;
  b.size = m.size;
  if (done.unit == unit_kind::rep_string) {
    b.size = std::min(before.reference[ECX], 0x40000000u / m.size) * m.size;
    if (before.reference_eflags & 0x400u && b.size) b.start -= b.size - m.size;
  }
  return b;
}

bool state_comparison::loads_tainted(const instruction_info& done,
                                     const register_marks& before) const {
  if (memory_.empty()) return false;
  const byte_range b = reference_range(done.loaded, done, before);
  return b.size && memory_.holds(b.start, b.size);
}

// What `done` stored is tainted where it came from a tainted register, from
// tainted memory, from flags that are not the program's (pushf where the
// subject was to take the reference's: a stub may not let them be written),
// or from an address other than whole (a byte of it, the sum of two) or off
// its region's delta (one past a region's end): loaded again, it would
// differ for no reason the comparison could see.
void state_comparison::note_store(const instruction_info& done, bool tainted_input,
                                  const register_marks& before) {
  const byte_range b = reference_range(done.stored, done, before);
  if (!b.size) return;
  const uint8_t data = done.gprs_read & ~done.address_reads;
  const uint8_t pointers = data & before.pointer_like;
  bool suspect = (data & before.tainted) || tainted_input ||
                 (done.xmms_read & before.xmm_tainted) ||
                 (before.x87_tainted && !data && !done.xmms_read);
  if (pointers && !suspect) {
    const int k = std::countr_zero(pointers);
    suspect = (pointers & (pointers - 1)) || b.size != 4 ||
              !same_place(before.reference[k], before.subject[k]);
  }
  if (suspect && rules_.take(rule::memory_taint))
    memory_.mark(b.start, b.size);
  else if (!memory_.empty())
    memory_.clear(b.start, b.size);
}

bool state_comparison::differs_in(int id) const {
  return std::find(diff_.begin(), diff_.begin() + diff_count_, id) != diff_.begin() + diff_count_;
}

compared_registers registers_compared(const side& reference, const side& subject,
                                      std::vector<std::string>& not_compared) {
  const register_layout &rl = reference.layout(), &sl = subject.layout();
  compared_registers c;
  c.x87 = rl.has_x87() && sl.has_x87();
  c.sse = rl.has_sse() && sl.has_sse();
  c.ymm = rl.has_ymm() && sl.has_ymm();
  c.subject_x87_physical = sl.x87_physical;
  c.mask_mxcsr = !subject.native();
  if (!c.x87) not_compared.push_back("x87 registers: a stub does not give them");
  if (!c.sse) not_compared.push_back("xmm registers and mxcsr: a stub does not give them");
  if (!c.ymm)
    not_compared.push_back(std::string("ymm upper halves: the ") +
                           (rl.has_ymm() ? "subject's" : "reference's") + " stub (" +
                           stub_kind_name(rl.has_ymm() ? subject.kind() : reference.kind()) +
                           ") does not give them");
  return c;
}
