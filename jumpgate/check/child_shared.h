// Memory that a traced child writes and its tracer reads: one T in an
// anonymous shared mapping, made on the first call. Call it once before
// the first fork, so that the checker and every child see the same page.
#pragma once
#include <sys/mman.h>

template <typename T>
T* child_shared() {
  static T* shared;
  if (!shared)
    shared = static_cast<T*>(
        mmap(nullptr, sizeof *shared, PROT_READ | PROT_WRITE, MAP_SHARED | MAP_ANONYMOUS, -1, 0));
  return shared;
}
