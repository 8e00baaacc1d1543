// What the report page and the terminal report both say, worded once.
#pragma once

#include <string>
#include <utility>
#include <vector>

#include "report_set.h"

// "12.3×": three significant digits.
std::string slowdown_text(double ratio);

// "850 µs", "12.3 ms", "1.23 s".
std::string seconds_text(double seconds);

// "[2]": a column's number as the matrix heads it.
std::string column_number(const report_column& c);

// "[2] qemu-i386": its number and short label.
std::string column_name(const report_column& c);

// "2026-12-18 22:30" for the runner's "2026-12-18T22:30:05Z".
std::string date_text(const std::string& date);

// "2026-12-18 22:30:05": the date to the second, so that two runs of one
// tool in one minute are told apart too.
std::string heading_date(const std::string& date);

// "[2] qemu-i386, default, avx, 2026-12-18 22:30:05, commit 0123456789":
// the report as the page and the history name it.
std::string report_named(const report_column& c);

// The column's commit (its first 10 digits) and date (without seconds),
// each where the report has it.
std::string when_text(const report_column& c);

// The report's rows counted by result word, in the runner's order of the
// words, leaving out the words no row has.
std::vector<std::pair<std::string, int>> result_counts(const report_set& set, size_t column);

// "14 PASS, 1 UNSUPPORTED, 50 SKIPPED".
std::string counts_text(const std::vector<std::pair<std::string, int>>& counts);

// "12.3× over 14 rows that passed on both sides", or "" without native times.
std::string geometric_mean_text(const report_column& c);

// "orbitsim/steps: start-up 4.1 ms, steady state 9.8× (8 rows)".
std::string series_text(const series_figure& s);

// The rows grouped by program, the groups in order of their first row,
// each in table order.
std::vector<std::pair<std::string, std::vector<size_t>>> program_groups(const report_set& set);

// The id of a row's line in the matrix, "row-" and its name, with every
// byte but letters, digits and "/-_." as "~" and two hex digits (an id
// holds no blank, and a link to it needs no escaping).
std::string row_anchor(const std::string& name);

// The series a row belongs to: its name up to the last '/'.
std::string series_of(const std::string& row_name);
