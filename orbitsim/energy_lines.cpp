#include "energy_lines.h"

#include <cstdio>

#include "body.h"

bool print_energies(int32_t steps) {
  offset_momentum(body_count, bodies);
  bool written = std::printf("%.9f\n", energy(body_count, bodies)) >= 0;
  for (int32_t step = 0; step < steps; ++step) {
    advance(body_count, bodies, time_step);
  }
  return std::printf("%.9f\n", energy(body_count, bodies)) >= 0 && written;
}

int close_output(bool written) {
  // The lines sit in the stream's buffer until here: a full device or a
  // closed descriptor shows only when fclose flushes them.
  written = std::fclose(stdout) == 0 && written;
  return written ? 0 : 1;
}
