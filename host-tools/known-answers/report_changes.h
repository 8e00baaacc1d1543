// Reports of one tool over time: which report came before which, what
// changed between them by `compare`'s rules, and where reports of
// different tools disagree. For the page, the terminal report and the
// history the runner keeps.
#pragma once

#include <map>
#include <string>
#include <vector>

#include "report_set.h"

constexpr size_t no_report = static_cast<size_t>(-1);

// Runs of one tool on one build: the same wrapper command line and the
// same preset and instruction set.
bool same_tool_and_build(const report_column& a, const report_column& b);

// The columns oldest first, by meta.date (reports without a date first),
// ties in the order given.
std::vector<size_t> oldest_first(const report_set& set);

// The report just before `column` of the same tool, build and table;
// no_report when there is none.
size_t previous_report(const report_set& set, size_t column);

// The latest report of each tool and build, in the order of their first
// columns.
std::vector<size_t> latest_reports(const report_set& set);

// The set with only these columns, in this order, and the rows they have.
report_set only_columns(const report_set& set, const std::vector<size_t>& columns);

// A row whose result changed from one report to a later one, as compare
// calls it.
struct row_shift {
  size_t row;
  std::string before, now;  // result words, "" where the report lacks the row
  bool worse;               // else better
};

// Between two reports: the rows worse, then those better, each in table
// order.
std::vector<row_shift> shifts_between(const report_set& set, size_t before, size_t now);

// "1 row worse, 2 better".
std::string shifts_counted(const std::vector<row_shift>& shifts);

// "PASS → FAIL", "PASS → missing".
std::string shift_text(const row_shift& s);

// What a row tells of why it changed: its first detail line in the newer
// report, or for a row that got better, in the older one ("was: ...").
std::string shift_detail(const report_set& set, const row_shift& s, size_t before, size_t now);

// How a row's result changed from one report to a later one: not at all,
// worse or better by compare's rules, or otherwise (FAIL to TIMEOUT, say).
enum class row_change { none, worse, better, other };

// How a row stands across the tools' latest reports.
struct row_marks {
  // Not the same result under every tool and build (a SKIPPED row left out
  // of the comparison: it did no work to compare), or missing from some.
  bool differs = false;
  // Between a tool's two latest reports (the worst change over the tools).
  row_change changed = row_change::none;
};

// Every row's marks by name.
std::map<std::string, row_marks> marks_of(const report_set& set);

// A result word that makes the run fail (FAIL, XPASS, TIMEOUT, UNRESOLVED).
bool failure_word(const std::string& word);

// The first line of a detail.
std::string first_line_of(const std::string& text);
