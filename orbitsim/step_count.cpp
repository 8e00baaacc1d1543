#include "step_count.h"

namespace {

// The C locale's white space, without depending on the locale.
bool is_space(char c) {
  return c == ' ' || (c >= '\t' && c <= '\r');
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

}  // namespace

int32_t parse_step_count(const char* text) {
  while (is_space(*text)) ++text;
  const bool negative = *text == '-';
  if (*text == '-' || *text == '+') ++text;
  // Past this magnitude the result is saturated whatever digits follow, so
  // accumulation stops there and cannot overflow.
  constexpr int64_t beyond = int64_t{INT32_MAX} + 1;
  int64_t magnitude = 0;
  for (; is_digit(*text); ++text) {
    if (magnitude < beyond) magnitude = magnitude * 10 + (*text - '0');
  }
  if (negative) return magnitude >= beyond ? INT32_MIN : static_cast<int32_t>(-magnitude);
  return magnitude > INT32_MAX ? INT32_MAX : static_cast<int32_t>(magnitude);
}
