// orbitsim-bits STEPS: orbitsim's two energy lines, then the two energies'
// bit patterns on one line, then every field of the table as the bit
// pattern of its double, one line per body. A test subject: nine printed
// decimals hide a change in the last bits of the arithmetic, the bit
// patterns show it after the first step.
#include <cinttypes>
#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "body.h"
#include "energy_lines.h"

namespace {

uint64_t bit_pattern(double value) {
  uint64_t pattern;
  std::memcpy(&pattern, &value, sizeof pattern);
  return pattern;
}

bool print_bits(const body& b) {
  const double fields[] = {b.x, b.y, b.z, b.vx, b.vy, b.vz, b.mass};
  bool written = true;
  for (size_t k = 0; k < sizeof fields / sizeof fields[0]; ++k) {
    written = std::printf(k == 0 ? "%016" PRIx64 : " %016" PRIx64, bit_pattern(fields[k])) >= 0 &&
              written;
  }
  return std::printf("\n") >= 0 && written;
}

}  // namespace

int main(int argc, char** argv) {
  // STEPS as orbitsim reads it.
  const int32_t steps = argc > 1 ? std::atoi(argv[1]) : 0;

  double energies[2];
  bool written = print_energies(steps, energies);
  written = std::printf("%016" PRIx64 " %016" PRIx64 "\n", bit_pattern(energies[0]),
                        bit_pattern(energies[1])) >= 0 &&
            written;
  for (int32_t i = 0; i < body_count; ++i) {
    written = print_bits(bodies[i]) && written;
  }
  return close_output(written);
}
