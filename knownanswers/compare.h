// known-answers compare OLD.json NEW.json: what changed between two runs.
#pragma once

#include <cstdio>
#include <string>

// Prints each row's results and time ratio (new / old), the geometric
// mean of the ratios and the rows that got worse. Returns 1 when a row
// that passed before fails or is unresolved now, 0 otherwise, 2 when a
// report cannot be read.
int compare_reports(const std::string& old_path, const std::string& new_path, FILE* out);
