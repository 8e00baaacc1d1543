// The step exactly as described, pair by pair, each pair's changes applied
// at once: the baseline that the program's `advance` is measured against.
// It lives only in the benchmark.
#pragma once

#include <cmath>

#include "body.h"

[[gnu::noinline]] inline void literal_advance(int32_t count, body* table, double dt) {
  for (int32_t i = 0; i < count; ++i) {
    for (int32_t j = i + 1; j < count; ++j) {
      const double dx = table[i].x - table[j].x;
      const double dy = table[i].y - table[j].y;
      const double dz = table[i].z - table[j].z;
      const double d = std::sqrt((dx * dx + dy * dy) + dz * dz);
      const double mag = dt / ((d * d) * d);
      table[i].vx = table[i].vx - (table[j].mass * dx) * mag;
      table[i].vy = table[i].vy - (table[j].mass * dy) * mag;
      table[i].vz = table[i].vz - (table[j].mass * dz) * mag;
      table[j].vx = table[j].vx + (table[i].mass * dx) * mag;
      table[j].vy = table[j].vy + (table[i].mass * dy) * mag;
      table[j].vz = table[j].vz + (table[i].mass * dz) * mag;
    }
  }
  for (int32_t i = 0; i < count; ++i) {
    table[i].x = table[i].x + table[i].vx * dt;
    table[i].y = table[i].y + table[i].vy * dt;
    table[i].z = table[i].z + table[i].vz * dt;
  }
}
