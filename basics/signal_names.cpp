/*
 * Puts SIG before glibc's abbreviation, which is null for a number it does not know.
 */
#include "signal_names.h"

#include <cstring>

std::string signal_name(int sig) {
  const char* abbreviation = sigabbrev_np(sig);
  return abbreviation ? std::string("SIG") + abbreviation : "signal " + std::to_string(sig);
}
