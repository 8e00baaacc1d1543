/*
 * Joins the monotonic clock's seconds and nanoseconds into one double.
 */
#include "clock.h"

#include <time.h>

double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}
