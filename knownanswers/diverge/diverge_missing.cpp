// The runner of a host without the disassembler: diverge says it is not
// in this build.
#include <cstdio>

#include "diverge_command.h"

bool diverge_available() { return false; }

int diverge_command(int, char**) {
  std::fputs("known-answers diverge: not in this build (it was built without Zydis, the "
             "disassembler diverge needs)\n",
             stderr);
  return 2;
}
