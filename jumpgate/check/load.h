// The load group: the file named is the object loaded, and its `main`
// makes no system call and returns 0. The loader's work runs in the
// calling process, which must be a group's own; `main` runs in a traced
// child of it, stopped at its first system call.
#pragma once

void run_load_group(double case_seconds);
