// The faults the tool makes, one kind at a time, each the way a faulty
// translator makes it, and the moment of the run at which each acts.
#pragma once

#include <sys/types.h>
#include <sys/user.h>
#include <vector>

#include "opcodes.h"

struct fault {
  const char* name;
  const char* does;  // one line for --list
  // Instead of running the program, the tool itself crashes or hangs.
  void (*instead)() = nullptr;
  // At the program's start, once it is loaded (the exec).
  void (*at_exec)(pid_t) = nullptr;
  // At the entry of each system call of each thread; may change `regs`,
  // which are then written back.
  void (*at_syscall)(pid_t, user_regs_struct& regs) = nullptr;
  // At a new thread's first stop, before it runs.
  void (*at_new_thread)(pid_t) = nullptr;
  // Single-steps the program's own code; where it meets the instruction,
  // clears these flags before it runs or flips those after it ran.
  bool steps = false;
  flag_instruction meets = flag_instruction::other;
  unsigned cleared_before = 0, flipped_after = 0;
  // The exit status the tool gives for the program's.
  int (*status)(int) = nullptr;
};

const std::vector<fault>& faults();

// The fault named so, or nullptr.
const fault* fault_named(const char* name);
