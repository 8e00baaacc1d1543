/*
 * Keeps tainted memory as a sorted map of half-open ranges, which marking merges and clearing
 * cuts, so a lookup needs to inspect one range.
 */
#include "tainted_memory.h"

#include <algorithm>
#include <iterator>

// Ends are 64-bit, so a range reaching 0xffffffff does not wrap. Clearing 2 bytes at 0x12 in
// 0x10-0x18 leaves 0x10-0x12 and 0x14-0x18.
void tainted_memory::clear(uint32_t start, uint32_t size) {
  const uint64_t from = start, to = from + size;
  auto it = ranges_.lower_bound(from);
  if (it != ranges_.begin() && std::prev(it)->second > from) --it;
  while (it != ranges_.end() && it->first < to) {
    const uint64_t s = it->first, e = it->second;
    it = ranges_.erase(it);
    if (s < from) ranges_[s] = from;
    if (e > to) {
      ranges_[to] = e;
      break;
    }
  }
}

void tainted_memory::mark(uint32_t start, uint32_t size) {
  uint64_t from = start, to = from + size;
  auto it = ranges_.lower_bound(from);
  if (it != ranges_.begin() && std::prev(it)->second >= from) --it;
  while (it != ranges_.end() && it->first <= to) {
    from = std::min(from, it->first);
    to = std::max(to, it->second);
    it = ranges_.erase(it);
  }
  ranges_[from] = to;
}

bool tainted_memory::holds(uint32_t start, uint32_t size) const {
  const uint64_t from = start, to = from + size;
  // The last range starting before `to` also ends last, as ranges are disjoint.
  auto it = ranges_.lower_bound(to);
  return it != ranges_.begin() && std::prev(it)->second > from;
}
