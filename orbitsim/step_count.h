#pragma once

#include <cstdint>

// Reads a step count as atoi reads a number: optional leading white space,
// an optional sign, then decimal digits up to the first other character;
// text that does not begin with a number reads as 0. Beyond the range of
// int32_t, where atoi's result is undefined, the count saturates at
// INT32_MIN or INT32_MAX.
int32_t parse_step_count(const char* text);
