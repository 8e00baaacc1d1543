// After a run of the table under a tool: for each row that failed, of a
// single-threaded program, under a tool whose stub the runner knows, the
// diverge command that finds the instruction where the tool went wrong;
// with --diverge, that command run for the first such row, its result in
// the JSON report's meta.diverge; when no failing row qualifies, how
// many were XFAIL or of a multi-threaded program, and why those cannot be.
#pragma once

#include "table_run.h"

void localise_failures(table_run& run);
