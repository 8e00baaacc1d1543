// The result of a lockstep run as people read it, and as JSON for tools.
#pragma once

#include <cstdio>
#include <nlohmann/json.hpp>

#include "lockstep.h"

void print_result(const lockstep_result& r, bool explain, std::FILE* out);
nlohmann::json result_json(const lockstep_result& r);
