// A second, deliberately simple formulation of the counting order and the
// flip count, for checking the worker against: the order is generated
// recursively and the digits come from the least significant end, so it
// shares no step with the worker's seek or step.
#pragma once

#include <algorithm>
#include <array>
#include <cstdint>

namespace reference {

using permutation = std::array<int32_t, 12>;

struct indexed {
  permutation perm{};
  permutation digits{};  // digit k at position k; position 0 stays 0
};

// The identity with, for k = n-1 down to 1, its leading k+1 elements
// rotated left by digit k of x.
inline indexed at_index(int32_t n, int32_t x) {
  indexed result;
  for (int32_t k = 1; k < n; ++k) {
    result.digits[k] = x % (k + 1);
    x /= k + 1;
  }
  for (int32_t i = 0; i < n; ++i)
    result.perm[i] = i;
  for (int32_t k = n - 1; k >= 1; --k)
    std::rotate(result.perm.begin(), result.perm.begin() + result.digits[k],
                result.perm.begin() + k + 1);
  return result;
}

inline int32_t flips(permutation p) {
  int32_t count = 0;
  while (p[0] != 0) {
    std::reverse(p.begin(), p.begin() + p[0] + 1);
    ++count;
  }
  return count;
}

struct totals {
  int32_t checksum = 0;
  int32_t max_flips = 0;
  int64_t visited = 0;
};

// Visits the permutations in index order: the digit of position k changes
// only after every arrangement of the positions below it has been visited.
inline void visit(const permutation& p, int32_t k, totals& t) {
  if (k == 0) {
    const int32_t f = flips(p);
    t.checksum += t.visited % 2 == 0 ? f : -f;
    t.max_flips = std::max(t.max_flips, f);
    ++t.visited;
    return;
  }
  for (int32_t d = 0; d <= k; ++d) {
    permutation q = p;
    std::rotate(q.begin(), q.begin() + d, q.begin() + k + 1);
    visit(q, k - 1, t);
  }
}

inline totals over_all(int32_t n) {
  permutation identity{};
  for (int32_t i = 0; i < n; ++i)
    identity[i] = i;
  totals t;
  visit(identity, n - 1, t);
  return t;
}

}  // namespace reference

namespace reference {

// The indices whose top digit is d, from d·(n-1)! on. (n-1)! is even for
// n >= 3, so counting the parity from 0 within the share is the same as
// counting it over all indices; the shares can run on separate threads.
inline totals over_top_digit(int32_t n, int32_t d) {
  permutation p{};
  for (int32_t i = 0; i < n; ++i)
    p[i] = i;
  std::rotate(p.begin(), p.begin() + d, p.begin() + n);
  totals t;
  visit(p, n - 2, t);
  return t;
}

}  // namespace reference
