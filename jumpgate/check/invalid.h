// The invalid path in child processes: the exit status 66, the registers at
// the exit system call (seen through ptrace where it is available), and
// that only the calling thread ends when the process has others.
#pragma once
#include "harness.h"

void run_invalid_path(environment &env);
