// Addresses that differ between the sides only because each side laid out
// memory its own way: one delta per region of the reference's address
// space, learned the first time a value in that region differs.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

struct memory_region {
  uint32_t start = 0, end = 0;
  std::string name;  // the mapped file, or [heap], [stack], ...
  bool delta_known = false;
  uint32_t delta = 0;  // subject minus reference
};

class address_deltas {
 public:
  // pid: the native reference's process, whose mappings are the regions;
  // -1 when the reference runs under a tool, whose mappings are the tool's:
  // then each 1 MiB of the address space is a region.
  void watch(int pid);
  // Reads the reference's mappings again (after system calls that map).
  void refresh();
  // True when s is r moved by the delta of r's region (learning it when
  // this is the region's first difference); learned is set then.
  bool explains(uint32_t r, uint32_t s, bool& learned);
  const memory_region* region_of(uint32_t address) const;
  // The reference's mapping that holds the address (nullptr: none known).
  const memory_region* mapping_of(uint32_t address) const;
  // A region a system call just made (brk, mmap), with its delta, ahead of
  // the mappings (the break is not mapped until the heap grows).
  void learn(uint32_t start, uint32_t end, uint32_t delta, const std::string& name);
  // A block a replaced allocator returned: its own delta, ahead of every
  // region.
  void learn_block(uint32_t start, uint32_t size, uint32_t delta);
  // A region that replaces the last one of its name (the frames below a
  // stack pointer, which move with it).
  void relearn(uint32_t start, uint32_t end, uint32_t delta, const std::string& name);

 private:
  memory_region* find(uint32_t address);
  int pid_ = -1;
  std::vector<memory_region> regions_;           // sorted, from the mappings
  std::vector<memory_region> made_;              // from system call results
  std::map<uint32_t, memory_region> allocated_;  // blocks, by their start
  std::map<uint32_t, memory_region> blocks_;     // without mappings
};
