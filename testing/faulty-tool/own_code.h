// Where a traced program's own code is: the executable mappings of its
// file, and its main function.
#pragma once

#include <cstdint>
#include <sys/types.h>
#include <vector>

struct own_code {
  struct range {
    uintptr_t from, to;
  };
  std::vector<range> ranges;
  uintptr_t main_at = 0;  // 0 when the file names no main

  bool contains(uintptr_t at) const {
    for (const auto& r : ranges)
      if (at >= r.from && at < r.to) return true;
    return false;
  }
};

// Reads the program's own code from its mappings. Call it once the
// program is loaded, at its exec stop.
own_code find_own_code(pid_t pid);
