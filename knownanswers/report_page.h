// `known-answers report`: runner reports side by side, as one HTML page
// or as text for the terminal.
#pragma once

#include <cstdio>
#include <string>

#include "report_set.h"

// The whole page: self-contained (inline CSS and SVG, no script, nothing
// fetched), for a browser to open from disk.
std::string report_html(const report_set& set);

// The results matrix and the per-report summary, as the page lays them out.
void print_report_text(FILE* out, const report_set& set);

// The command: REPORT.json... [--html FILE] [--text]; its exit status
// (2 for a bad command line or a report that cannot be used, with no file
// written).
int report_command(int argc, char** argv);
