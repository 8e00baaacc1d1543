// Runs one program under ptrace, every thread of it, making one fault.
#pragma once

#include "faults.h"

// Runs argv (argv[0] looked up in PATH) to its end, making the fault as
// it goes, and returns its wait status as waitpid gives it; -1 when it
// could not be traced. The program's children are not traced: they run
// as they are, and may trace children of their own.
int trace_program(char* const argv[], const fault& f);
