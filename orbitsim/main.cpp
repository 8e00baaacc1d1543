// orbitsim STEPS: the energy of the table before and after STEPS steps.
#include <cstdint>
#include <cstdlib>

#include "energy_lines.h"

int main(int argc, char** argv) {
  // No argument takes no step, like any argument that is not a number.
  // Beyond the 32-bit range this C library's atoi saturates.
  const int32_t steps = argc > 1 ? std::atoi(argv[1]) : 0;
  return close_output(print_energies(steps));
}
