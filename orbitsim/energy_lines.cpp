#include "energy_lines.h"

#include <cstdio>

#include "body.h"

bool print_energies(int32_t steps, double* energies) {
  offset_momentum(body_count, bodies);
  const double before = energy(body_count, bodies);
  bool written = std::printf("%.9f\n", before) >= 0;
  for (int32_t step = 0; step < steps; ++step) {
    advance(body_count, bodies, time_step);
  }
  const double after = energy(body_count, bodies);
  if (energies) {
    energies[0] = before;
    energies[1] = after;
  }
  return std::printf("%.9f\n", after) >= 0 && written;
}

int close_output(bool written) {
  // The lines sit in the stream's buffer until here: a full device or a
  // closed descriptor shows only when fclose flushes them.
  written = std::fclose(stdout) == 0 && written;
  return written ? 0 : 1;
}
