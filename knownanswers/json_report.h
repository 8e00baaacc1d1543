// The run as JSON: {"meta": {...}, "cases": [...]}.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "figures.h"
#include "options.h"
#include "results.h"

using json = nlohmann::ordered_json;

// What the run was: the runner, the machine, the wrapper, the project's
// commit where the case files are in a git checkout, the settings.
json run_meta(const options& o, int jobs);

json case_json(const case_outcome& o);

// meta.figures: the rows the figures are over, the geometric mean of the
// slowdowns and each series' fit, each with its spread over the repeats.
json figures_json(const run_figures& f);

// Writes meta and every finished case; false when the file cannot be written.
bool write_json(const std::string& path, const json& meta,
                const std::vector<case_outcome>& outcomes);

// Reads a report written by write_json; a discarded value when it is not
// one: not a regular file, not JSON, or a case without a string name and
// result (or with a detail that is not a string). A `meta` is an object.
json read_report(const std::string& path);
