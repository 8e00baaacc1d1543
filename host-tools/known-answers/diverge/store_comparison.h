// The memory each instruction writes, compared on both sides: a wrong
// store is named at its own instruction, not at a later load. The place is
// the reference's operand evaluated on each side's own registers before
// the step (a stack store lands at the stack's delta), so that a store of
// the wrong width or to the wrong place leaves the bytes there unlike the
// reference's.
//
// The stores are kept and their bytes read in one batch (a read of a
// subject's stub is a round trip, and stores cluster: one read covers a
// frame's), every few steps and before anything else may write the same
// memory or end the program: a system call, a unit, unchecked code, a
// divergence of the registers (a load of a wrong store). The last writer of
// a byte that differs is named, at its own step.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "address_deltas.h"
#include "artefact_rules.h"
#include "comparison.h"
#include "instruction_info.h"
#include "lockstep.h"
#include "side.h"

class store_comparison {
 public:
  store_comparison(side& reference, side& subject, state_comparison& registers,
                   const address_deltas& deltas, rule_counts& rules)
      : ref_(reference), sub_(subject), registers_(registers), deltas_(deltas), rules_(rules) {}

  // After `done` ran at `step` on both sides from the states `rb`, `sb`
  // (the sides' states now those after it): its store is kept for the next
  // check. `checked`: false where it ran in unchecked code, whose stores
  // are not compared; `switched`: the states now are another thread's
  // (other_thread follows).
  void keep(const instruction_info& done, const machine_state& rb, const machine_state& sb,
            long long step, bool checked, bool switched);
  // The states are now those of the thread the subject's stub names
  // `thread`, and gs its thread block: gs's bases become that thread's (none
  // until its own read of gs:0 gives them).
  void other_thread(const std::string& thread);
  // Whether the stores kept are to be checked before `step` runs.
  bool due(long long step) const {
    return !kept_.empty() &&
           (step - kept_.front().step >= batch_steps || kept_.size() >= most_kept);
  }
  // Reads and compares what the kept stores left; false, with the
  // difference and the step of the store, when bytes differ that no rule
  // explains, or with an error when a side's cannot be read. The kept
  // stores are dropped.
  bool check();
  const memory_difference& difference() const { return difference_; }
  long long difference_step() const { return difference_step_; }
  const std::string& error() const { return error_; }

  // The stores that were not compared, for the result's list.
  void note_not_compared(std::vector<std::string>& not_compared) const;

  // Steps between checks: few enough that a store's step is still in the
  // step log's window when it is named.
  static constexpr long long batch_steps = 48;
  // Stores kept at most (a rep string instruction keeps one per 32 bytes).
  static constexpr size_t most_kept = 256;

 private:
  struct kept_store {
    long long step = 0;
    uint32_t reference_address = 0, subject_address = 0;
    uint8_t width = 0;
    bool source_differed = false;  // movs: the memory it copied differed before
    bool status_word = false, mxcsr = false;
  };
  // The bytes of one side's kept stores, read in ranges that merge stores
  // close to one another.
  struct side_bytes {
    std::vector<std::pair<uint32_t, std::vector<uint8_t>>> ranges;  // by address
    const uint8_t* at(uint32_t address, unsigned n) const;
  };
  void keep_string_destination(const instruction_info& done, const machine_state& rb,
                               const machine_state& sb, long long step);
  bool place(const instruction_info& done, const machine_state& m, int side_index,
             uint32_t& out) const;
  void read(side& one, bool reference, side_bytes& out) const;
  bool explained(const kept_store& k, const uint8_t* a, const uint8_t* b);
  bool one_address(uint32_t reference, uint32_t subject);

  side &ref_, &sub_;
  state_comparison& registers_;
  const address_deltas& deltas_;
  rule_counts& rules_;
  std::vector<kept_store> kept_;  // oldest first
  // gs's base on each side, once the thread's read of gs:0 gave it.
  struct thread_block {
    uint32_t base[2] = {};
    bool known = false;
  };
  thread_block block_;                          // the running thread's
  std::string thread_;                          // its name ("": the first thread)
  std::map<std::string, thread_block> others_;  // the other threads', by name
  long long state_images_ = 0, unplaced_ = 0, long_strings_ = 0;
  memory_difference difference_;
  long long difference_step_ = -1;
  std::string error_;
};
