// The seeded randomised differential run: random entries, header words,
// targets, entry registers and flags at random entry points; the model
// predicts, the library is run, and every register is compared.
#pragma once
#include <stdint.h>
#include "harness.h"

void run_differential(environment &env, uint64_t seed, unsigned cases);
