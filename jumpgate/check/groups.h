// The run-time groups, each run in a process of its own on an environment
// set up there (the image group, which reads only the file, is in image.h).
#pragma once
#include <stdint.h>
#include "harness.h"

void run_outcome_group(environment& env);
void run_edge_group(environment& env);
// The invalid path of every stub in child processes (status 66, and the
// registers at the system call where ptrace is available).
void run_invalid_group(environment& env);
// A seeded differential run against the model.
void run_random_group(environment& env, uint64_t seed, unsigned cases);
