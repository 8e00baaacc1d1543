// The body record, the program's table and the operations on a table.
//
// A table is a contiguous array of records handed over as a count and its
// first record. All arithmetic on it is IEEE 754 double precision, each
// operation rounded on its own in the order written: the printed energies
// depend on every last bit.
#pragma once

#include <cstdint>

extern "C" {

struct body {
  double x, y, z;     // position, astronomical units
  double vx, vy, vz;  // velocity, astronomical units per year
  double mass;        // in units where the gravitational constant is 1
};

extern const int32_t body_count;   // records in `bodies`
extern const double central_mass;  // 4 pi squared, the mass of body 0
extern const double time_step;     // a hundredth of a year

// Central body and four planets; changed in place, never reset.
extern body bodies[];

// Sets the first record's velocity so that the table's total momentum is
// zero; needs at least one record.
void offset_momentum(int32_t count, body* table);

// Kinetic plus potential energy of the table.
double energy(int32_t count, const body* table);

// One semi-implicit Euler step of length dt: velocities first, from the
// positions at the start of the step, then positions with the new
// velocities. A count of zero or less changes nothing.
void advance(int32_t count, body* table, double dt);
}
