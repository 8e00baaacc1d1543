// An independent model of the simulation for the tests: its own state
// layout (separate position, velocity and mass arrays), its own table
// transcribed as exact hexadecimal doubles, and the step written out once
// more pair by pair. It must agree with the program bit for bit.
#pragma once

#include <cmath>
#include <cstring>

#include "body.h"

namespace reference {

// Size of the fixed arrays in model, so the count given to model::from must lie between 0 and 8.
constexpr int max_bodies = 8;

// The initial table, each value the exact double nearest the decimal.
constexpr double initial[5][7] = {
    {0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 0x1.3bd3cc9be45dep+5},
    {0x1.35da0343cd92cp+2, -0x1.290abc01fdb7cp+0, -0x1.a86f96c25ebf0p-4, 0x1.367069b93ccbcp-1,
     0x1.67ef2f57d949bp+1, -0x1.9d2d79a5a0715p-6, 0x1.34c95d9ab33d8p-5},
    {0x1.0afcdc332ca67p+3, 0x1.07fcb31de01b0p+2, -0x1.9d353e1eb467cp-2, -0x1.02c21b8879442p+0,
     0x1.d35e9bf1f8f13p+0, 0x1.13c485f1123b4p-7, 0x1.71d490d07c637p-7},
    {0x1.9c9eacea7d9cfp+3, -0x1.e38e8d626667ep+3, -0x1.c9557be257da0p-3, 0x1.1531ca9911befp+0,
     0x1.bcc7f3e54bbc5p-1, -0x1.62f6bfaf23e7cp-7, 0x1.c3dd29cf41eb3p-10},
    {0x1.ec267a905572ap+3, -0x1.9eb5833c8a220p+4, 0x1.6f1f393abe540p-3, 0x1.f54b61659bc4ap-1,
     0x1.307c631c4fba3p-1, -0x1.1cb88587665f6p-5, 0x1.0a8f3531799acp-9},
};
// Has the same bits as initial[0][6], but stands apart because cancel_momentum divides by this
// constant whatever mass body 0 has.
constexpr double sun_mass = 0x1.3bd3cc9be45dep+5;
constexpr double step_length = 0x1.47ae147ae147bp-7;

struct model {
  int n = 0;
  double pos[max_bodies][3] = {};
  double vel[max_bodies][3] = {};
  double mass[max_bodies] = {};

  // Copies the values, so the model and the table can then be stepped separately and compared.
  static model from(int count, const body* table) {
    model m;
    m.n = count;
    for (int k = 0; k < count; ++k) {
      m.pos[k][0] = table[k].x, m.pos[k][1] = table[k].y, m.pos[k][2] = table[k].z;
      m.vel[k][0] = table[k].vx, m.vel[k][1] = table[k].vy, m.vel[k][2] = table[k].vz;
      m.mass[k] = table[k].mass;
    }
    return m;
  }

  // Fills the model from the rows above and not from `bodies`, so a wrong value in the program's
  // table cannot carry over. Columns 0 to 2 are position, 3 to 5 velocity, 6 mass.
  static model program_table() {
    model m;
    m.n = 5;
    for (int k = 0; k < 5; ++k) {
      for (int c = 0; c < 3; ++c)
        m.pos[k][c] = initial[k][c], m.vel[k][c] = initial[k][3 + c];
      m.mass[k] = initial[k][6];
    }
    return m;
  }

  // With body 0 at rest and of mass sun_mass, as in program_table, the total momentum becomes zero
  // up to rounding.
  void cancel_momentum() {
    double p[3] = {0.0, 0.0, 0.0};
    for (int k = 0; k < n; ++k)
      for (int c = 0; c < 3; ++c)
        p[c] = p[c] + vel[k][c] * mass[k];
    for (int c = 0; c < 3; ++c)
      vel[0][c] = (-p[c]) / sun_mass;
  }

  // Adds each body's kinetic term, then subtracts its pairs with later bodies, so each pair counts
  // once. Floating-point sums depend on order and grouping: rearranging terms can change the last
  // bits that the tests compare.
  double total_energy() const {
    double e = 0.0;
    for (int a = 0; a < n; ++a) {
      const double v2 = (vel[a][0] * vel[a][0] + vel[a][1] * vel[a][1]) + vel[a][2] * vel[a][2];
      e = e + (mass[a] * 0.5) * v2;
      for (int b = a + 1; b < n; ++b) {
        double d[3];
        for (int c = 0; c < 3; ++c)
          d[c] = pos[a][c] - pos[b][c];
        e = e - (mass[a] * mass[b]) / std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
      }
    }
    return e;
  }

  // Positions stay fixed until all pairs have changed the velocities; moving a body earlier would
  // alter the offsets of later pairs.
  void step(double dt) {
    for (int a = 0; a < n; ++a)
      for (int b = a + 1; b < n; ++b) {
        double d[3];
        for (int c = 0; c < 3; ++c)
          d[c] = pos[a][c] - pos[b][c];
        const double r = std::sqrt((d[0] * d[0] + d[1] * d[1]) + d[2] * d[2]);
        // Dividing by r cubed lets the unnormalised offset d supply the direction. With dt 0.01
        // and bodies 2 apart, mag is 0.01 / 8 = 0.00125, and a body of mass 3 changes the other's
        // velocity by 3 * 2 * 0.00125 = 0.0075 towards itself. Two bodies at one point would give
        // r = 0 and NaN velocities.
        const double mag = dt / ((r * r) * r);
        for (int c = 0; c < 3; ++c)
          vel[a][c] = vel[a][c] - (mass[b] * d[c]) * mag;
        for (int c = 0; c < 3; ++c)
          vel[b][c] = vel[b][c] + (mass[a] * d[c]) * mag;
      }
    for (int a = 0; a < n; ++a)
      for (int c = 0; c < 3; ++c)
        pos[a][c] = pos[a][c] + vel[a][c] * dt;
  }
};

}  // namespace reference
