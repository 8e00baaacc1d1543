#include <cmath>

#include "body.h"

// Two ways to take the same step, bit for bit. Both change each velocity by
// the same operations in the same order (first the pairs in which the body
// is the second member, added, then those in which it is the first,
// subtracted, each in ascending pair order) and move every body by its new
// velocity.

namespace {

// Any table: the pairs in order, each pair's changes applied at once.
void advance_pairwise(int32_t count, body* table, double dt) {
  for (int32_t i = 0; i < count; ++i) {
    body& a = table[i];
    for (int32_t j = i + 1; j < count; ++j) {
      body& b = table[j];
      const double dx = a.x - b.x;
      const double dy = a.y - b.y;
      const double dz = a.z - b.z;
      const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
      const double mag = dt / ((d * d) * d);
      a.vx = a.vx - (b.mass * dx) * mag;
      a.vy = a.vy - (b.mass * dy) * mag;
      a.vz = a.vz - (b.mass * dz) * mag;
      b.vx = b.vx + (a.mass * dx) * mag;
      b.vy = b.vy + (a.mass * dy) * mag;
      b.vz = b.vz + (a.mass * dz) * mag;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    body& a = table[i];
    a.x = a.x + a.vx * dt;
    a.y = a.y + a.vy * dt;
    a.z = a.z + a.vz * dt;
  }
}

// A table of n records, unrolled. Positions stay put while velocities
// change, so all pairs' offsets and magnitudes come first: their square
// roots and divisions, the slow part, then run back to back (all roots,
// then all divisions, which measured faster than pair by pair) instead of
// waiting behind velocity updates. Each body then takes all its changes at
// once and moves, since no later work reads its position. Inlined, so that
// all of the step's code lies within `advance`.
template <int32_t n>
[[gnu::always_inline]] inline void advance_unrolled(body* table, double dt) {
  constexpr int32_t pairs = n * (n - 1) / 2;
  double dx[pairs], dy[pairs], dz[pairs], mag[pairs];
  int32_t p = 0;
#pragma GCC unroll 16
  for (int32_t i = 0; i < n; ++i) {
#pragma GCC unroll 16
    for (int32_t j = i + 1; j < n; ++j, ++p) {
      dx[p] = table[i].x - table[j].x;
      dy[p] = table[i].y - table[j].y;
      dz[p] = table[i].z - table[j].z;
      mag[p] = std::sqrt((dx[p] * dx[p] + dy[p] * dy[p]) + dz[p] * dz[p]);  // the distance, for now
    }
  }
#pragma GCC unroll 16
  for (int32_t q = 0; q < pairs; ++q) {
    const double d = mag[q];
    mag[q] = dt / ((d * d) * d);
  }
  // Index of pair (i, j), i < j, in the order above.
  constexpr auto pair = [](int32_t i, int32_t j) { return i * (2 * n - i - 1) / 2 + (j - i - 1); };
#pragma GCC unroll 16
  for (int32_t k = 0; k < n; ++k) {
    body& a = table[k];
    double vx = a.vx, vy = a.vy, vz = a.vz;
#pragma GCC unroll 16
    for (int32_t i = 0; i < k; ++i) {
      const int32_t q = pair(i, k);
      const double m = table[i].mass;
      vx = vx + (m * dx[q]) * mag[q];
      vy = vy + (m * dy[q]) * mag[q];
      vz = vz + (m * dz[q]) * mag[q];
    }
#pragma GCC unroll 16
    for (int32_t j = k + 1; j < n; ++j) {
      const int32_t q = pair(k, j);
      const double m = table[j].mass;
      vx = vx - (m * dx[q]) * mag[q];
      vy = vy - (m * dy[q]) * mag[q];
      vz = vz - (m * dz[q]) * mag[q];
    }
    a.vx = vx;
    a.vy = vy;
    a.vz = vz;
    a.x = a.x + vx * dt;
    a.y = a.y + vy * dt;
    a.z = a.z + vz * dt;
  }
}

// The size of the program's own table, the one case worth unrolling.
constexpr int32_t unrolled_count = 5;

}  // namespace

extern "C" void advance(int32_t count, body* table, double dt) {
  if (count == unrolled_count) {
    advance_unrolled<unrolled_count>(table, dt);
  } else {
    advance_pairwise(count, table, dt);
  }
}
