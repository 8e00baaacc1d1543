// The report page's pictures, each an inline SVG with what explains it.
#pragma once

#include <string>

#include "report_set.h"

// One bar per row that passed on both sides, on a log scale, with the
// spread of its repeats and the geometric mean; for a column with native
// times.
std::string slowdown_bars(const report_set& set, size_t column);

// Slowdown against native CPU time, log-log, one point per row and
// column, with each column's fitted start-up and steady-state line per
// series; "" when no column has native times.
std::string slowdown_scatter(const report_set& set);

// For each tool with reports at several commits or dates: a line per
// program over them and a mark where `compare` would call a row worse;
// "" when no tool has more than one report.
std::string trend_charts(const report_set& set);
