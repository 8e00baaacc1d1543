/*
 * Runs `parse_step_count` over texts with known results, and compares it with atoi itself wherever
 * atoi's result is defined.
 */
#include <gtest/gtest.h>

#include <cstdint>
#include <cstdlib>

#include "step_count.h"

namespace {

struct conversion {
  const char* text;
  int32_t steps;
  bool within_atoi;  // atoi's result is defined for this text
};

// The rows just inside and just outside each end of the range pin down where saturation begins.
const conversion conversions[] = {
    {"0", 0, true},
    {"1000", 1000, true},
    {"-3", -3, true},
    {"abc", 0, true},
    {"", 0, true},
    {"-", 0, true},
    {"+-3", 0, true},
    {"12abc", 12, true},
    {"12 34", 12, true},
    {"1e5", 1, true},
    {" \t\n\v\f\r+7", 7, true},
    {"- 7", 0, true},
    {"007", 7, true},
    {"2147483647", INT32_MAX, true},
    {"-2147483648", INT32_MIN, true},
    {"2147483648", INT32_MAX, false},
    {"99999999999999999999999", INT32_MAX, false},
    {"-2147483649", INT32_MIN, false},
    {"-99999999999abc", INT32_MIN, false},
};

TEST(StepCount, ReadsLikeAtoiAndSaturatesOutOfRange) {
  for (const conversion& c : conversions) {
    EXPECT_EQ(parse_step_count(c.text), c.steps) << '"' << c.text << '"';
    // Out of range, calling atoi would be undefined behaviour, so those rows rely on the listed
    // value alone.
    if (c.within_atoi) {
      EXPECT_EQ(parse_step_count(c.text), std::atoi(c.text)) << '"' << c.text << '"';
    }
  }
}

}  // namespace
