// After a system call on both sides: what the kernel (or the tool) chose
// for each side learned as an artefact (where a mapping or the break went,
// the descriptor numbers), and the results that depend on the kernel's view
// rather than on the program copied from the reference into the subject.
#pragma once

#include <cstdint>

#include "address_deltas.h"
#include "artefact_rules.h"
#include "comparison.h"
#include "stepping.h"

// i386 system call numbers that lockstep treats specially.
enum : uint32_t {
  sys_fork = 2,
  sys_brk = 45,
  sys_mmap2 = 192,
  sys_clone = 120,
  sys_vfork = 190,
  sys_clone3 = 435,
  sys_futex = 240,
  sys_futex_time64 = 422,
};

// `rb`, `sb`: the sides' states before the call.
void after_system_call(uint32_t number, const machine_state& rb, const machine_state& sb,
                       side_pair& sides, state_comparison& comparison, address_deltas& deltas,
                       rule_counts& rules);
