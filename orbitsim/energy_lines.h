// What orbitsim and orbitsim-bits have in common around the simulation:
// the two energy lines, and the exit status that says whether everything
// printed reached its device.
#pragma once
#include <cstdint>

// Sets the table's momentum to zero, prints its energy, takes STEPS steps
// (none when STEPS is not positive) and prints its energy again; with
// ENERGIES, keeps the two in it, before and after. False when a line could
// not be written.
bool print_energies(int32_t steps, double* energies = nullptr);

// Closes standard output: 0 when it and every line before (WRITTEN) were
// written, else 1.
int close_output(bool written);
