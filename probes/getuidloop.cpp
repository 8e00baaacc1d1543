// getuidloop: calls getuid() loop_count + 1 times and nothing else.
//
// The build compiles this one source twice, once per loop count, passing
// the count as LOOP_COUNT; it is the only difference between the builds.
#include <unistd.h>

#ifndef LOOP_COUNT
#error "LOOP_COUNT (the number of loop passes) must be given by the build"
#endif

// Kept as a named read-only symbol so that a tool inspecting a build can
// see which count it carries; the loop itself uses the constant.
extern "C" const int loop_count = LOOP_COUNT;

int main() {
  // getuid() is an ordinary external call (the C library does not declare
  // it const or pure), so the compiler keeps every one of these calls.
  getuid();
  for (int passes = 0; passes < loop_count; ++passes)
    getuid();
  // A fixed status: the outcome must not depend on who runs the probe.
  return 0;
}
