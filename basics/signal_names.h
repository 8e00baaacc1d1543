// Signals as people read them.
#pragma once

#include <string>

// "SIGSEGV" and the like; "signal N" for a number with no name.
std::string signal_name(int sig);
