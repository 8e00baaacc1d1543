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

// Writes meta and every finished case as write_output writes; false with
// `error`. The one reader of what it writes is report_reader.h.
bool write_json(const std::string& path, const json& meta,
                const std::vector<case_outcome>& outcomes, std::string& error);
