// Runs stub cases in this process: each case fills the table entry, the
// block header and the slots, enters the stub through the caller-side layer
// on a runner thread, and compares the captured state with the model. A
// case that ends the runner thread (the invalid path) is seen by the thread
// that waits for the runner, which then starts a new runner for the rest.
// A case that does not end within the case time limit is interrupted and
// fails with the place where it was; the group's remaining cases are then
// not run.
#pragma once
#include <stdint.h>
#include "case_report.h"
#include "environment.h"
#include "jg_caller.h"
#include "model.h"

struct stub_case {
  char name[224];
  stub_id stub;
  bool at_boundary;  // entered at its 512-byte boundary
  stub_world world;
  machine_regs regs;  // at entry
  uint32_t eflags;    // at entry
  bool write_header;  // header words written at block_addr
  bool stated;        // the exit below is stated by the case itself
  exit_kind stated_kind;
  uint32_t stated_dest;
  const char* cannot_run;  // set: the case is counted as not run, for this reason
};

// Produces case INDEX; the runner calls it on the runner thread.
typedef void (*case_source)(unsigned index, stub_case& c, void* context);

// Runs COUNT cases of GROUP, reporting each as passed, failed or not run.
void run_cases(environment& env, const char* group, unsigned count, case_source source,
               void* context);
