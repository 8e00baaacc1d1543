// orbitsim STEPS: the energy of the table before and after STEPS steps.
#include <cstdio>
#include <cstdlib>

#include "body.h"

int main(int argc, char** argv) {
  // No argument takes no step, like any argument that is not a number.
  // Beyond the 32-bit range this C library's atoi saturates.
  const int32_t steps = argc > 1 ? std::atoi(argv[1]) : 0;

  offset_momentum(body_count, bodies);
  bool written = std::printf("%.9f\n", energy(body_count, bodies)) >= 0;
  for (int32_t step = 0; step < steps; ++step) {
    advance(body_count, bodies, time_step);
  }
  written = std::printf("%.9f\n", energy(body_count, bodies)) >= 0 && written;

  // The lines sit in the stream's buffer until here: a full device or a
  // closed descriptor shows only when fclose flushes them.
  written = std::fclose(stdout) == 0 && written;
  return written ? 0 : 1;
}
