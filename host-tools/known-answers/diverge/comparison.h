// The comparison rules: which differences between the two sides' states
// after an instruction are the subject's fault, and which an artefact rule
// explains (addresses moved by a learned delta, values computed from them,
// bits nobody reads, the loader's work). All of them live here.
#pragma once

#include <array>
#include <cstdint>
#include <string>
#include <utility>
#include <vector>

#include "address_deltas.h"
#include "artefact_rules.h"
#include "instruction_info.h"
#include "register_model.h"
#include "tainted_memory.h"

// The register ids of a difference, in report order.
enum reg_id : uint8_t {
  id_eip = 8,
  id_eflags = 9,
  id_st0 = 10,
  id_fctrl = 18,
  id_fstat = 19,
  id_xmm0 = 20,
  id_mxcsr = 28,
  id_ymm0h = 29,
  id_count = 37
};

std::string register_name(int id);
std::string register_value(const machine_state& m, int id);

class side;

// What both sides' stubs give, resolved once at the start.
struct compared_registers {
  bool x87 = false, sse = false, ymm = false;
  bool subject_x87_physical = false;  // the subject's stub gives the x87 stack physically
  bool mask_mxcsr = false;            // the subject's tool keeps its own exception flags
};

// The registers both sides give; what is not compared for want of a stub
// that gives it goes into `not_compared`.
compared_registers registers_compared(const side& reference, const side& subject,
                                      std::vector<std::string>& not_compared);

class state_comparison {
 public:
  state_comparison(const machine_state& reference, const machine_state& subject, rule_counts& rules,
                   address_deltas& deltas)
      : r_(reference), s_(subject), rules_(rules), deltas_(deltas) {}

  void set_registers(const compared_registers& c) { regs_ = c; }
  // Compares the states after `done` ran, before `next` runs; false with
  // the differences that no rule explains (and what it holds of the
  // registers left as they were before `done`). `relaxed`: the state comes
  // from unchecked code (the loader), so differences there are tainted
  // rather than divergences.
  bool compare(const instruction_info& done, const instruction_info& next, bool relaxed);
  // Whether two values that differ are one address on each side (or one
  // descriptor).
  bool explained(uint32_t a, uint32_t b);

  // The two sides ran different code for a call (the tool's replacement):
  // what the calling convention leaves to the callee (ecx, edx, the flags,
  // eax where it is no result) is not compared at the return.
  void after_replaced_call() { callee_clobbered_ = true; }

  void learn_descriptor(uint32_t reference, uint32_t subject) {
    descriptors_.push_back({reference, subject});
  }
  void learn_pointer_guard(uint32_t guard) {
    pointer_guard_ = guard;
    guard_known_ = true;
  }

  // The registers that differ unexplained, in report order.
  const uint8_t* differences() const { return diff_.data(); }
  int difference_count() const { return diff_count_; }
  bool differs_in(int id) const;
  // Whether the reference's memory at `address` holds a value computed
  // from an address (a tainted register, a byte of an address stored
  // there), as of the last state compared: such bytes differ.
  bool memory_tainted(uint32_t address, uint32_t size) const {
    return memory_.holds(address, size);
  }
  void clear_differences() { diff_count_ = 0; }
  // The flags that are not the program's (left undefined, computed from
  // addresses), that differ and that the next instruction reads: the
  // subject is to take the reference's.
  uint32_t unsettled_flags_read() const { return unsettled_read_; }

 private:
  // How a general register that differs after an instruction is let pass;
  // each way takes (counts) a rule of its own.
  enum class gpr_difference {
    pointer_like,  // the two values are one address, moved by its delta
    tainted,       // passes, and what is computed from it is suspect
    allowed,       // passes, and leaves no taint
    unexplained,
  };
  // What the comparison holds of the registers from one instruction to the
  // next: the ones that differ as one address (and by how much), the ones
  // tainted, and the general registers as the instruction found them.
  struct register_marks {
    uint8_t pointer_like = 0, tainted = 0, xmm_tainted = 0;
    bool x87_tainted = false;
    uint32_t delta[GPR_COUNT] = {};  // subject minus reference, where pointer-like
    uint32_t reference[GPR_COUNT] = {}, subject[GPR_COUNT] = {};
    uint32_t reference_eflags = 0;
  };
  struct byte_range {
    uint32_t start = 0, size = 0;
  };
  void compare_gprs(const instruction_info& done, bool relaxed, bool loaded_tainted,
                    const register_marks& before);
  gpr_difference explain_gpr(int i, const instruction_info& done, bool relaxed, bool loaded_tainted,
                             const register_marks& before);
  bool keeps_address(int i, const instruction_info& done, bool loaded_tainted,
                     const register_marks& before, gpr_difference& how);
  bool partial_write_explains(int i, const instruction_info& done);
  void compare_eflags(const instruction_info& done, const instruction_info& next, bool relaxed,
                      bool from_pointers);
  void compare_x87(const instruction_info& next, bool relaxed, bool loaded_tainted);
  void compare_sse(const instruction_info& done, bool relaxed, bool from_pointers);
  byte_range reference_range(const memory_operand& m, const instruction_info& done,
                             const register_marks& before) const;
  bool loads_tainted(const instruction_info& done, const register_marks& before) const;
  void note_store(const instruction_info& done, bool tainted_input, const register_marks& before);
  bool same_place(uint32_t reference, uint32_t subject) const;
  void differs(int id) { diff_[diff_count_++] = static_cast<uint8_t>(id); }

  const machine_state &r_, &s_;
  rule_counts& rules_;
  address_deltas& deltas_;
  compared_registers regs_;
  uint32_t undefined_flags_ = 0, address_flags_ = 0, unsettled_read_ = 0;
  register_marks marks_;
  tainted_memory memory_;
  bool callee_clobbered_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> descriptors_;  // reference, subject
  uint32_t pointer_guard_ = 0;
  bool guard_known_ = false;
  std::array<uint8_t, id_count> diff_{};
  int diff_count_ = 0;
};
