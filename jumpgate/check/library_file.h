// The library named on the command line, opened once before any group
// starts. Every group reads or loads that open file through its
// /proc/self/fd name (the groups' processes inherit the descriptor), so a
// file put in its place while the checker runs is never judged in part.
#pragma once
#include <sys/types.h>

// Opens GIVEN: a regular file only, never waiting on a FIFO or a device.
// False, with the reason in library_refusal(), when it cannot be checked.
bool library_open(const char* given);

// The path to show: GIVEN made absolute.
const char* library_shown_path();
// The path through which a group reads or loads the open file (its
// /proc/self/fd name). When the file is not open, this is the shown path.
const char* library_open_path();
// Why the file is not open ("" when it is).
const char* library_refusal();
// Device and inode of the open file.
dev_t library_device();
ino_t library_inode();

// Where a file could not be opened because no descriptor is free (the
// limit on open files, which is the environment's and no fault of the
// library), that reason: "no file descriptor is free (the limit on open
// files, ulimit -n, is 4)"; else nullptr.
const char* descriptor_shortage();
