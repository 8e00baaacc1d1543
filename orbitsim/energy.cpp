/*
 * Sums a table's energy in one pass, taking each body's kinetic term and then its pairs with later
 * records, an order the last bits depend on.
 */
#include <cmath>

#include "body.h"

extern "C" double energy(int32_t count, const body* table) {
  double e = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    const body& a = table[i];
    e = e + (a.mass * 0.5) * ((a.vx * a.vx + a.vy * a.vy) + a.vz * a.vz);
    for (int32_t j = i + 1; j < count; ++j) {
      const body& b = table[j];
      const double dx = a.x - b.x;
      const double dy = a.y - b.y;
      const double dz = a.z - b.z;
      const double distance = std::sqrt((dx * dx + dy * dy) + dz * dz);
      e = e - (a.mass * b.mass) / distance;
    }
  }
  return e;
}
