// The mappings of an i386 process, this one or another, read from
// /proc/PID/maps with plain system calls into a fixed buffer: usable from a
// fatal-signal handler, where the C library's allocator and streams may be
// in any state.
#pragma once
#include <stdint.h>
#include <sys/types.h>

struct mapping_info {
  uint32_t lo, hi;  // [lo, hi]
  char perms[5];    // "r-xp"
  uint32_t offset;  // file offset of lo
  unsigned dev_major, dev_minor;
  unsigned long inode;
  char path[160];   // "" for anonymous memory
  bool path_whole;  // false: the path was longer, and is cut to fit
};

// Calls VISIT for every mapping of this process until it returns false.
// Returns false when the file cannot be read.
bool for_each_mapping(bool (*visit)(const mapping_info&, void*), void* context);
// The same for process PID.
bool for_each_mapping_of(pid_t pid, bool (*visit)(const mapping_info&, void*), void* context);

// The mapping that holds ADDR.
bool mapping_at(uint32_t addr, mapping_info& out);
