// The mappings of an i386 process, this one or another, read from
// /proc/PID/maps in one of two ways. for_each_mapping, for_each_mapping_of
// and mapping_at use plain system calls into a fixed buffer, keeping each
// path in a field of fixed size: usable from a fatal-signal handler, where
// the C library's allocator and streams may be in any state. mappings_of
// allocates, and keeps each path whole.
#pragma once
#include <stdint.h>
#include <string>
#include <sys/types.h>
#include <vector>

// What a line of the file says besides the path.
struct mapping_fields {
  uint32_t lo, hi;  // [lo, hi]
  char perms[5];    // "r-xp"
  uint32_t offset;  // file offset of lo
  unsigned dev_major, dev_minor;
  unsigned long inode;
};

struct mapping_info : mapping_fields {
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

// A mapping with its whole path.
struct whole_mapping : mapping_fields {
  std::string path;  // "" for anonymous memory
};

// The mappings of process PID (0: this one), in the file's order; empty
// when the file cannot be read (a process always has some) or PID is
// negative.
std::vector<whole_mapping> mappings_of(pid_t pid);
