// Stepping the two sides of a lockstep run: together, each request sent to
// both before either answer is awaited; over a unit of instructions; one
// side alone; out of the code that is not compared.
#pragma once

#include <string>

#include "artefact_rules.h"
#include "instruction_info.h"
#include "side.h"
#include "side_map.h"

// Runs `one` on, unchecked, to `return_address` with esp at `esp_after`
// (the return of the call it is in, not a deeper one's); false when it did
// not get there.
bool run_to_return(side& one, uint32_t return_address, uint32_t esp_after);

class side_pair {
 public:
  side_pair(side& reference, side& subject, std::string& error)
      : ref(reference), sub(subject), error_(error) {}

  // Both sides sent `send` (a step or a continue), then both stops read.
  bool both(bool (side::*send)(), stop_event& re, stop_event& se);
  // One step of each side and its registers.
  bool step_both(stop_event& re, stop_event& se);
  static bool step_alone(side& one, stop_event& e);
  bool read_both_registers();
  // Over an instruction stepped as one unit: a breakpoint after it on each
  // side, and both continued to it.
  bool over_unit(const instruction_info& ri, const instruction_info& si, stop_event& re,
                 stop_event& se);
  // Runs the sides that are in unchecked code until both are out of it;
  // false, with how a side stopped there, when it did not stop on its step.
  // `both_were_in`: both sides started in it.
  bool leave_unchecked(const side_map& rm, const side_map& sm, rule_counts& rules, stop_event& e,
                       bool& both_were_in);

  side& ref;
  side& sub;

 private:
  bool unsent(const side& failed);  // a request to `failed`, or its answer, was lost: false

  std::string& error_;
};
