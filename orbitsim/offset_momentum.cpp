#include "body.h"

extern "C" void offset_momentum(int32_t count, body* table) {
  double px = 0.0, py = 0.0, pz = 0.0;
  for (int32_t i = 0; i < count; ++i) {
    px = px + table[i].vx * table[i].mass;
    py = py + table[i].vy * table[i].mass;
    pz = pz + table[i].vz * table[i].mass;
  }
  // The divisor is the constant, not table[0].mass: the two are equal only
  // in the program's own table.
  table[0].vx = (-px) / central_mass;
  table[0].vy = (-py) / central_mass;
  table[0].vz = (-pz) / central_mass;
}
