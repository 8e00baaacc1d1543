// `known-answers report`: runner reports side by side, as one HTML page
// or as text for the terminal.
#pragma once

#include <cstdio>
#include <string>

#include "report_set.h"

// The whole page: self-contained (inline CSS and SVG, no script, nothing
// fetched), for a browser to open from disk. `all` holds every report
// (what changed since the last report, the trend), `shown` the ones of the
// matrix, the summary and the other pictures: all of them, or for a
// folder each tool's latest.
std::string report_html(const report_set& all, const report_set& shown);

// What changed since the last report, the results matrix and the
// per-report summary, as the page lays them out.
void print_report_text(FILE* out, const report_set& all, const report_set& shown);

// The rows that got worse, then those better, between two reports of the
// set, a line each after `indent`: "worse   hellomalloc/plain  PASS → FAIL
// stdout line 1: ...".
void print_shifts(FILE* out, const report_set& set, size_t before, size_t now, const char* indent);

// The command: REPORT.json|FOLDER... [--html FILE] [--text]; its exit
// status (2 for a bad command line or a report that cannot be used, with
// no file written). A folder stands for every report in it.
int report_command(int argc, char** argv);
