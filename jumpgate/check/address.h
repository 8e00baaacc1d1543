// The checker handles addresses as the stubs do, as 32-bit numbers; these
// are the places where a number becomes a pointer.
#pragma once
#include <stdint.h>

template <typename T = uint8_t>
T* at_address(uint32_t addr) {
  return reinterpret_cast<T*>(static_cast<uintptr_t>(addr));  // NOLINT(performance-no-int-to-ptr)
}

// A number passed where ptrace takes a pointer (its options and words).
inline void* ptrace_word(uintptr_t value) {
  return reinterpret_cast<void*>(value);  // NOLINT(performance-no-int-to-ptr)
}

// The page size, the unit of every mapping the checker makes.
const uint32_t page = 4096;

// ADDR lies in the SIZE bytes at BASE.
inline bool within(uint32_t addr, const void* base, uint32_t size) {
  uint32_t lo = (uint32_t)(uintptr_t)base;
  return addr >= lo && addr - lo < size;
}
