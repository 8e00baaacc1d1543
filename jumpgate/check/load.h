// The load group: the library named is the object loaded, and its `main`
// returns 0. Runs the library's loader work and its code in the calling
// process, which must be a group's own.
#pragma once

void run_load_group(const char* library_path);
