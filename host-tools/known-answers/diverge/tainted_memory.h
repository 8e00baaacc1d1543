// The reference's memory that holds values computed from addresses (a
// tainted register, a byte of a relocated address, stored there): what is
// loaded from it is tainted as the register was, where the load would
// otherwise be a value that differs for no reason lockstep can see.
#pragma once

#include <cstdint>
#include <map>

class tainted_memory {
 public:
  void mark(uint32_t start, uint32_t size);
  // A store of a value that is the same on both sides (or an address its
  // region's delta explains).
  void clear(uint32_t start, uint32_t size);
  // Whether any of the bytes is tainted.
  bool holds(uint32_t start, uint32_t size) const;
  bool empty() const { return ranges_.empty(); }

 private:
  std::map<uint64_t, uint64_t> ranges_;  // start -> end (exclusive), disjoint, not touching
};
