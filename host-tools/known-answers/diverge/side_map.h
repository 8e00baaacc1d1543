// Where each side's start-up put its program, its loader and its vDSO, and
// the code lockstep does not compare there.
#pragma once

#include <algorithm>
#include <cstdint>
#include <vector>

#include "register_model.h"

struct address_range {
  uint32_t low = 0, high = 0;  // [low, high)
  bool holds(uint32_t a) const { return a >= low && a < high; }
};

struct side_map {
  uint32_t exe_base = 0, main = 0, random = 0, loader_base = 0;
  address_range exe, loader, vdso;
  address_range auxv;                  // the auxiliary vector on the stack, at entry
  std::vector<address_range> foreign;  // objects only this side has
  bool in_foreign(uint32_t eip) const {
    return std::ranges::any_of(foreign, [&](const address_range& r) { return r.holds(eip); });
  }
  bool unchecked(uint32_t eip) const {
    return loader.holds(eip) || vdso.holds(eip) || in_foreign(eip);
  }
};

// Whether a side is in code that is not compared: the loader, the vDSO,
// and the code of an object only it has until that code returns (what it
// calls is the tool's business too).
struct unchecked_walk {
  const side_map& map;
  uint32_t entered_at = 0;  // esp on entry to a foreign object's code
  bool inside(const machine_state& m) {
    const uint32_t eip = m.eip, esp = m.gpr[ESP];
    if (!entered_at && map.in_foreign(eip)) entered_at = esp;
    if (entered_at && esp > entered_at && !map.in_foreign(eip)) entered_at = 0;
    return entered_at || map.unchecked(eip);
  }
};
