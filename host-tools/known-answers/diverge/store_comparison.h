// The memory each instruction writes, compared on both sides right after
// its step: a wrong store is named at its own instruction, not at a later
// load. The place is the reference's operand evaluated on each side's own
// registers before the step (a stack store lands at the stack's delta), so
// that a store of the wrong width or to the wrong place leaves the bytes
// there unlike the reference's.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "artefact_rules.h"
#include "comparison.h"
#include "instruction_info.h"
#include "lockstep.h"
#include "side.h"

class store_comparison {
 public:
  store_comparison(side& reference, side& subject, state_comparison& registers, rule_counts& rules)
      : ref_(reference), sub_(subject), registers_(registers), rules_(rules) {}

  // After `done` ran on both sides from the states `rb`, `sb` (the sides'
  // states now those after it): false, with the difference, when the bytes
  // it stored differ and no rule explains them. `checked`: false where it
  // ran in unchecked code, whose stores are not compared.
  bool compare(const instruction_info& done, const machine_state& rb, const machine_state& sb,
               bool checked);
  const memory_difference& difference() const { return difference_; }

  // The stores that were not compared, for the result's list.
  void note_not_compared(std::vector<std::string>& not_compared) const;

 private:
  bool place(const memory_store& st, const machine_state& m, int side_index, uint32_t& out) const;
  bool explained(const instruction_info& done, const machine_state& rb, const machine_state& sb,
                 const uint8_t* a, const uint8_t* b);

  side &ref_, &sub_;
  state_comparison& registers_;
  rule_counts& rules_;
  uint32_t thread_block_[2] = {};  // gs's base on each side, once a read of gs:0 gave it
  bool thread_block_known_ = false;
  long long state_images_ = 0, unplaced_ = 0, units_ = 0;
  memory_difference difference_;
};
