// `known-answers diverge`: one row of the table (or any command) run in
// lockstep natively (the reference) and under a tool (the subject), to the
// first instruction where they part.
#pragma once

#include <nlohmann/json.hpp>
#include <string>
#include <vector>

// `args`: the subcommand's own arguments. Exit status 0 when nothing
// diverged, 1 when something did, 2 when it could not run.
int diverge_command(int count, char** args);

// True when this build has diverge (it needs the disassembler).
bool diverge_available();

// Runs diverge on a row of the table under `tool` (as `diverge ROW
// --bin-dir BIN_DIR CASEFILE... -- TOOL...` would), printing its result;
// `result` gets the --json object.
int diverge_row(const std::string& row, const std::string& bin_dir,
                const std::vector<std::string>& case_files, const std::vector<std::string>& tool,
                nlohmann::json& result);
