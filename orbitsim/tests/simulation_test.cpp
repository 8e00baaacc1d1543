/*
 * Checks energy, offset_momentum and advance in two ways: on small tables whose results can be
 * worked out by hand, and against reference::model, which is stepped beside the program's code.
 * Most comparisons go through bits, so a difference in the last place of a double fails. The long
 * runs compare after every step, which places the first divergence at the step that caused it.
 */
#include <gtest/gtest.h>

#include <cmath>
#include <cstdint>
#include <cstring>

#include "body.h"
#include "reference_simulation.h"

namespace {

// Comparing patterns is stricter than ==: 0.0 and -0.0 differ, while a NaN equals an identical
// NaN. memcpy reads the representation without breaking the aliasing rules.
uint64_t bits(double value) {
  uint64_t b;
  std::memcpy(&b, &value, sizeof b);
  return b;
}

// The program's table as it stood when loaded: tests work on copies and
// never touch `bodies` itself.
struct initial_table {
  body table[5];
  initial_table() {
    for (int k = 0; k < 5; ++k) {
      const double* v = reference::initial[k];
      table[k] = body{v[0], v[1], v[2], v[3], v[4], v[5], v[6]};
    }
  }
};

// k selects the model's body and labels the message; the caller must pass the matching record as
// `actual`. A failed ASSERT leaves only this helper, so the first differing field of a body is
// reported and the calling test goes on.
void expect_same_bits(const body& actual, const reference::model& m, int k) {
  const double expected[7] = {m.pos[k][0], m.pos[k][1], m.pos[k][2], m.vel[k][0],
                              m.vel[k][1], m.vel[k][2], m.mass[k]};
  const double got[7] = {actual.x,  actual.y,  actual.z,   actual.vx,
                         actual.vy, actual.vz, actual.mass};
  for (int f = 0; f < 7; ++f)
    ASSERT_EQ(bits(got[f]), bits(expected[f])) << "body " << k << " field " << f;
}

TEST(InitialTable, ConstantsAreTheExactDoubles) {
  // The same double as 0x1.3bd3cc9be45dep+5 in the reference: exponent 5 + 1023 = 0x404, followed
  // by the 13 fraction digits.
  EXPECT_EQ(bits(central_mass), 0x4043BD3CC9BE45DEu);
  EXPECT_EQ(bits(time_step), 0x3F847AE147AE147Bu);
  EXPECT_EQ(body_count, 5);
}

TEST(InitialTable, EveryValueIsTheExactDouble) {
  // The temporary table lives until the end of this statement, and from has copied it by then. The
  // loop reads `bodies` itself, so it needs a process in which nothing has stepped or offset that
  // table.
  const reference::model m = reference::model::from(5, initial_table().table);
  for (int k = 0; k < 5; ++k)
    expect_same_bits(bodies[k], m, k);
}

TEST(Energy, EmptyTableIsZero) {
  // Every field is non-zero, so an energy that read this record despite the count of 0 would be
  // likely to show it.
  body unused{1.0, 2.0, 3.0, 4.0, 5.0, 6.0, 7.0};
  EXPECT_EQ(bits(energy(0, &unused)), bits(0.0));
}

TEST(Energy, OneBodyHasOnlyItsKineticEnergy) {
  const body lone{5.0, -7.0, 11.0, 1.0, 2.0, 3.0, 2.0};
  EXPECT_EQ(energy(1, &lone), 14.0);  // 0.5 * 2 * (1 + 4 + 9)
}

TEST(Energy, PairAddsItsPotentialOnce) {
  // Both bodies are at rest, which leaves only the potential. Counting the pair from both sides
  // would give -3.
  const body pair[2] = {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 1.0}, {0.0, 0.0, 2.0, 0.0, 0.0, 0.0, 3.0}};
  EXPECT_EQ(energy(2, pair), -1.5);  // -(1 * 3) / 2
}

TEST(OffsetMomentum, CancelsTotalMomentumByChangingOnlyBodyZero) {
  initial_table start, t;
  offset_momentum(5, t.table);
  for (double body::*v : {&body::vx, &body::vy, &body::vz}) {
    double p = 0.0;
    for (const body& b : t.table)
      p += b.*v * b.mass;
    // The division and the products round, so the sum is held to a tiny bound instead of exact
    // zero.
    EXPECT_LE(std::fabs(p), 1e-17);
    // Body 0 starts at rest, so a non-zero component proves that it was written.
    EXPECT_NE(t.table[0].*v, 0.0);
  }
  // A body is seven doubles with no padding between them, so memcmp compares nothing but field
  // values.
  EXPECT_EQ(std::memcmp(&t.table[1], &start.table[1], 4 * sizeof(body)), 0);
  EXPECT_EQ(bits(t.table[0].x), bits(start.table[0].x));
  EXPECT_EQ(bits(t.table[0].y), bits(start.table[0].y));
  EXPECT_EQ(bits(t.table[0].z), bits(start.table[0].z));
  EXPECT_EQ(bits(t.table[0].mass), bits(start.table[0].mass));
}

TEST(OffsetMomentum, DividesByTheCentralMassNotTheFirstRecordsMass) {
  // The momentum is (6, -2, 1). Dividing by the first record's mass of 2 would give -3, 1 and
  // -0.5, far from the quotients expected below.
  body t[2] = {{0.0, 0.0, 0.0, 0.0, 0.0, 0.0, 2.0}, {0.0, 0.0, 0.0, 3.0, -1.0, 0.5, 2.0}};
  offset_momentum(2, t);
  EXPECT_EQ(bits(t[0].vx), bits(-6.0 / central_mass));
  EXPECT_EQ(bits(t[0].vy), bits(2.0 / central_mass));
  EXPECT_EQ(bits(t[0].vz), bits(-1.0 / central_mass));
}

TEST(Advance, CountZeroOrLessChangesNothing) {
  for (int32_t count : {0, -1, INT32_MIN}) {
    initial_table start, t;
    advance(count, t.table, time_step);
    EXPECT_EQ(std::memcmp(t.table, start.table, sizeof t.table), 0) << "count " << count;
  }
}

TEST(Advance, LoneBodyMovesByItsVelocityTimesDt) {
  const body start{1.5, -2.25, 0.125, 0.606326392995832, 2.81198684491626, -0.02521836165988763,
                   3.0};
  body lone = start;
  // With one body there are no pairs, so the velocity must keep its exact bits and only the
  // position changes.
  advance(1, &lone, time_step);
  EXPECT_EQ(bits(lone.vx), bits(start.vx));
  EXPECT_EQ(bits(lone.vy), bits(start.vy));
  EXPECT_EQ(bits(lone.vz), bits(start.vz));
  EXPECT_EQ(bits(lone.x), bits(start.x + start.vx * time_step));
  EXPECT_EQ(bits(lone.y), bits(start.y + start.vy * time_step));
  EXPECT_EQ(bits(lone.z), bits(start.z + start.vz * time_step));
}

// Bodies at rest only move if positions use the velocities of the same step.
// Both table sizes cover both ways `advance` takes a step.
TEST(Advance, PositionsUseTheNewVelocities) {
  for (int32_t count : {2, 5}) {
    body t[5];
    // The masses differ on purpose: with equal ones, the pulls on the middle body of five evenly
    // spaced bodies would cancel and its vx would be 0.
    for (int k = 0; k < 5; ++k)
      t[k] = body{4.0 * k, 1.0 - k, 0.5 * k, 0.0, 0.0, 0.0, 1.0 + k};
    advance(count, t, 0.5);
    for (int k = 0; k < count; ++k) {
      EXPECT_NE(t[k].vx, 0.0) << "count " << count << " body " << k;
      // The expected value uses the velocity read after the call. Moving by the old velocity,
      // which is zero, would leave x at 4k.
      EXPECT_EQ(bits(t[k].x), bits(4.0 * k + t[k].vx * 0.5)) << "count " << count << " body " << k;
      EXPECT_EQ(bits(t[k].y), bits((1.0 - k) + t[k].vy * 0.5))
          << "count " << count << " body " << k;
      EXPECT_EQ(bits(t[k].z), bits(0.5 * k + t[k].vz * 0.5)) << "count " << count << " body " << k;
    }
  }
}

// The program's own sequence: momentum offset, then steps of time_step,
// every field and the energy compared after every step.
TEST(Advance, AgreesBitForBitWithTheModelOverManySteps) {
  initial_table t;
  reference::model m = reference::model::program_table();
  offset_momentum(5, t.table);
  m.cancel_momentum();
  for (int k = 0; k < 5; ++k)
    expect_same_bits(t.table[k], m, k);
  for (int step = 1; step <= 200000; ++step) {
    // The two sides use separate constants for the step length; ConstantsAreTheExactDoubles pins
    // time_step to the bits that step_length has.
    advance(5, t.table, time_step);
    m.step(reference::step_length);
    for (int k = 0; k < 5; ++k) {
      // The helper's message names only body and field; the trace adds the step.
      SCOPED_TRACE(step);
      expect_same_bits(t.table[k], m, k);
    }
    ASSERT_EQ(bits(energy(5, t.table)), bits(m.total_energy())) << "step " << step;
  }
}

// Tables of other sizes, planets beyond the four repeated further out,
// with a larger step so that the orbits change quickly.
TEST(Advance, AgreesBitForBitWithTheModelForOtherTableSizes) {
  // 5 is absent because that size takes the unrolled path, which the test above covers; these
  // counts all go through the pairwise one.
  for (int32_t count : {1, 2, 3, 4, 6, 8}) {
    SCOPED_TRACE(count);
    body t[8];
    for (int k = 0; k < 8; ++k) {
      // Records 5, 6 and 7 reuse rows 1, 2 and 3. Scaling x and y by 1.5 keeps them away from the
      // originals, since two bodies at one point would divide by zero.
      const double* v = reference::initial[k < 5 ? k : k - 4];
      const double out = k < 5 ? 1.0 : 1.5;
      t[k] = body{v[0] * out, v[1] * out, v[2], v[3], v[4], v[5], v[6]};
    }
    // Taken from t before the first step, so both sides start from identical bits.
    reference::model m = reference::model::from(count, t);
    for (int step = 1; step <= 5000; ++step) {
      advance(count, t, 0.05);
      m.step(0.05);
      for (int k = 0; k < count; ++k)
        expect_same_bits(t[k], m, k);
      ASSERT_EQ(bits(energy(count, t)), bits(m.total_energy())) << "step " << step;
    }
  }
}

}  // namespace
