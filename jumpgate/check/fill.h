// The no-op fill seen at run time: a traced child single-steps one entry
// through each exported address that precedes its stub, and each stub's
// fall-back, and every step must be the next no-op of the fill (one 15-byte
// no-op, then one 0x90 byte at a time) with nothing changed, up to the
// stub's first instruction. Where ptrace is not available the group is
// reported as not run.
#pragma once
#include "harness.h"

void run_fill_steps(environment& env);
