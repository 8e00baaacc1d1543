// Stated cases: every row of the outcome tables, the register tables of
// every exit, and the edge cases, each at both entry points of the later
// stubs. The cases state the exit and destination themselves; the model
// supplies the full register state.
#pragma once
#include "harness.h"

void run_outcome_rows(environment &env);
void run_edge_cases(environment &env);
