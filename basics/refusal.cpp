/*
 * Prints one line on standard error and leaves exiting to the caller.
 */
#include "refusal.h"

#include <cstdio>

int refusal::operator()(const std::string& reason) const {
  std::fprintf(stderr, "%s: %s\n", command, reason.c_str());
  return 2;
}
