#include "address_deltas.h"

#include <algorithm>
#include <utility>

#include "process_maps.h"

void address_deltas::watch(int pid) {
  pid_ = pid;
  refresh();
}

void address_deltas::refresh() {
  if (pid_ <= 0) return;
  std::vector<memory_region> fresh;
  for (const whole_mapping& m : mappings_of(pid_)) {
    memory_region r;
    r.start = m.lo;
    r.end = m.hi;
    r.name = m.path;
    // A region keeps the delta it learned while it grows (the heap, the
    // stack) or is split.
    if (const memory_region* old = region_of(r.start)) {
      r.delta_known = old->delta_known;
      r.delta = old->delta;
    }
    fresh.push_back(r);
  }
  regions_ = std::move(fresh);
}

void address_deltas::learn(uint32_t start, uint32_t end, uint32_t delta, const std::string& name) {
  for (auto& m : made_)
    if (m.start == start) {
      m.end = end;
      m.delta = delta;
      return;
    }
  made_.push_back({start, end, name, true, delta});
}

void address_deltas::relearn(uint32_t start, uint32_t end, uint32_t delta,
                             const std::string& name) {
  std::erase_if(made_, [&](const memory_region& m) { return m.name == name; });
  made_.push_back({start, end, name, true, delta});
}

void address_deltas::learn_block(uint32_t start, uint32_t size, uint32_t delta) {
  // One past its end too: a pointer to a block's end is as common as one to
  // its start (a block that starts there takes its own start).
  allocated_[start] = {start, start + size, "[allocated block]", true, delta};
}

memory_region* address_deltas::find(uint32_t address) {
  if (auto b = allocated_.upper_bound(address); b != allocated_.begin()) {
    --b;
    if (address <= b->second.end) return &b->second;
  }
  // The region learned last wins where two overlap (the frames a later
  // stack delta covers, a mapping made again).
  for (auto m = made_.rbegin(); m != made_.rend(); ++m)
    if (address >= m->start && address <= m->end) return &*m;
  if (pid_ <= 0) {
    memory_region& b = blocks_[address >> 20];
    b.start = address & ~0xfffffu;
    b.end = b.start + 0xfffff;
    return &b;
  }
  auto it = std::upper_bound(regions_.begin(), regions_.end(), address,
                             [](uint32_t a, const memory_region& r) { return a < r.start; });
  if (it == regions_.begin()) return nullptr;
  --it;
  return address <= it->end ? &*it : nullptr;
}

const memory_region* address_deltas::region_of(uint32_t address) const {
  return const_cast<address_deltas*>(this)->find(address);
}

bool address_deltas::explains(uint32_t r, uint32_t s, bool& learned) {
  learned = false;
  // Small numbers are never addresses: nothing is mapped in the first page.
  if (r < 0x10000) return false;
  memory_region* region = find(r);
  if (!region) return false;
  // A null pointer on one side is no relocation of the other's address.
  if (!region->delta_known && s == 0) return false;
  if (!region->delta_known) {
    region->delta_known = true;
    region->delta = s - r;
    learned = true;
    return true;
  }
  return s - r == region->delta;
}
