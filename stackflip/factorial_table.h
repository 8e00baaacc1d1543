// k! for k = 0 ... max_length, the table a worker record points to, for the
// worker's tests and its benchmark (the program builds its own in main).
#pragma once

#include "worker.h"

struct factorial_table {
  int32_t entry[max_length + 1];
  constexpr factorial_table() : entry{1} {
    for (int32_t k = 1; k <= max_length; ++k)
      entry[k] = entry[k - 1] * k;
  }
};
inline constexpr factorial_table factorials;
