// The square root of the number given, built with the simulation's flags
// (they come with the library it links), so its sqrt is the instruction
// with the same errno path as the program's: the control that shows a
// taken errno path is counted. Status 0 for a number, 1 for NaN.
#include <cmath>
#include <cstdlib>

int main(int argc, char** argv) {
  const double x = argc > 1 ? std::strtod(argv[1], nullptr) : 0.0;
  return std::sqrt(x) >= 0.0 ? 0 : 1;
}
