// The runner of a host without the disassembler: diverge says it is not
// in this build.
#include <cstdio>

#include "diverge_command.h"

bool diverge_available() {
  return false;
}

int diverge_command(int, char**) {
  std::fputs(
      "known-answers diverge: not in this build (it was built without Zydis, the "
      "disassembler diverge needs)\n",
      stderr);
  return 2;
}

int diverge_row(const std::string&, const std::string&, const std::vector<std::string>&,
                const std::vector<std::string>&, nlohmann::json& result) {
  result = {{"result", "could not run"}, {"error", "diverge is not in this build"}};
  return 2;
}
