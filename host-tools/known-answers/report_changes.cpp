/*
 * Compares the result words of a report set's columns, addressing rows and columns by index
 * throughout. Columns are put in date order first; that order decides which report precedes
 * another and which is the latest of its tool and build. The per-row marks build on both answers:
 * each latest column is compared with its predecessor for change, and the latest columns with one
 * another for disagreement. The set is only read, and an absent cell counts as an empty word.
 */
#include "report_changes.h"

#include <algorithm>
#include <numeric>
#include <set>

#include "row_change.h"
#include "verdict.h"

namespace {

std::string word_in(const report_set& set, size_t row, size_t column) {
  const report_cell& c = set.cells[row][column];
  return c.present ? c.result : "";
}

row_change change_of(const std::string& before, const std::string& now) {
  // Equal words are settled first, so a row absent from both reports counts as unchanged.
  if (before == now) return row_change::none;
  if (row_got_worse(before, now)) return row_change::worse;
  if (row_got_better(before, now)) return row_change::better;
  return row_change::other;
}

// Worse outranks better, better any other change.
int rank(row_change c) {
  switch (c) {
    case row_change::worse:
      return 3;
    case row_change::better:
      return 2;
    case row_change::other:
      return 1;
    case row_change::none:
      break;
  }
  return 0;
}

}  // namespace

bool same_tool_and_build(const report_column& a, const report_column& b) {
  return a.tool == b.tool && a.build == b.build;
}

std::vector<size_t> oldest_first(const report_set& set) {
  std::vector<size_t> order(set.columns.size());
  std::iota(order.begin(), order.end(), 0);
  // Dates compare as text, so an empty one sorts first.
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return set.columns[a].date < set.columns[b].date; });
  return order;
}

size_t previous_report(const report_set& set, size_t column) {
  const std::vector<size_t> order = oldest_first(set);
  const auto at = std::find(order.begin(), order.end(), column);
  const report_column& now = set.columns[column];
  // The reversed iterator starts at the entry just before `column`. With order {2, 0, 1} and
  // column 1 it visits 0, then 2; for the oldest column the loop does not run.
  for (auto it = std::make_reverse_iterator(at); it != order.rend(); ++it) {
    const report_column& c = set.columns[*it];
    // A report on another table is passed over, and the search goes on to older ones.
    if (same_tool_and_build(c, now) && c.table_digest == now.table_digest) return *it;
  }
  return no_report;
}

std::vector<size_t> latest_reports(const report_set& set) {
  std::vector<size_t> latest;
  for (size_t c : oldest_first(set)) {
    auto same = std::find_if(latest.begin(), latest.end(), [&](size_t l) {
      return same_tool_and_build(set.columns[l], set.columns[c]);
    });
    // Columns arrive oldest first, so overwriting the slot leaves the newest one in it.
    if (same == latest.end())
      latest.push_back(c);
    else
      *same = c;
  }
  std::sort(latest.begin(), latest.end(), [&](size_t a, size_t b) {
    auto first = [&](size_t c) {
      size_t f = 0;
      // Ends at `c` at the latest, since a column matches itself.
      while (!same_tool_and_build(set.columns[f], set.columns[c]))
        ++f;
      return f;
    };
    return first(a) < first(b);
  });
  return latest;
}

report_set only_columns(const report_set& set, const std::vector<size_t>& columns) {
  report_set kept;
  for (size_t c : columns)
    kept.columns.push_back(set.columns[c]);
  for (size_t r = 0; r < set.rows.size(); ++r) {
    std::vector<report_cell> cells;
    cells.reserve(columns.size());
    for (size_t c : columns)
      cells.push_back(set.cells[r][c]);
    // Rows and cells are appended together or not at all, which keeps their indices aligned. Row
    // numbers in the result can therefore differ from those in `set`. With no columns chosen,
    // every row is dropped.
    if (std::none_of(cells.begin(), cells.end(), [](const report_cell& c) { return c.present; }))
      continue;
    kept.rows.push_back(set.rows[r]);
    kept.cells.push_back(std::move(cells));
  }
  return kept;
}

std::vector<row_shift> shifts_between(const report_set& set, size_t before, size_t now) {
  // Two lists keep table order within each kind; changes that are neither worse nor better are
  // left out.
  std::vector<row_shift> worse, better;
  for (size_t r = 0; r < set.rows.size(); ++r) {
    const std::string was = word_in(set, r, before), is = word_in(set, r, now);
    const row_change c = change_of(was, is);
    if (c == row_change::worse) worse.push_back({r, was, is, true});
    if (c == row_change::better) better.push_back({r, was, is, false});
  }
  worse.insert(worse.end(), better.begin(), better.end());
  return worse;
}

std::string shifts_counted(const std::vector<row_shift>& shifts) {
  const auto worse =
      std::count_if(shifts.begin(), shifts.end(), [](const row_shift& s) { return s.worse; });
  // Whatever is not worse is better, so an empty list gives "0 rows worse, 0 better".
  const auto better = static_cast<long>(shifts.size()) - worse;
  return std::to_string(worse) + (worse == 1 ? " row" : " rows") + " worse, " +
         std::to_string(better) + " better";
}

std::string shift_text(const row_shift& s) {
  return (s.before.empty() ? std::string("-") : s.before) + " \u2192 " +
         (s.now.empty() ? std::string("missing") : s.now);
}

std::string shift_detail(const report_set& set, const row_shift& s, size_t before, size_t now) {
  // Checked first, because a row missing from the newer report has no detail there to quote.
  if (s.now.empty()) return "not in the newer report";
  if (s.worse) return first_line_of(set.cells[s.row][now].detail);
  const std::string was = first_line_of(set.cells[s.row][before].detail);
  return was.empty() ? "" : "was: " + was;
}

std::map<std::string, row_marks> marks_of(const report_set& set) {
  const std::vector<size_t> latest = latest_reports(set);
  std::vector<size_t> previous;
  previous.reserve(latest.size());
  for (size_t c : latest)
    previous.push_back(previous_report(set, c));
  std::map<std::string, row_marks> marks;
  for (size_t r = 0; r < set.rows.size(); ++r) {
    row_marks& m = marks[set.rows[r].name];
    std::set<std::string> words;
    for (size_t i = 0; i < latest.size(); ++i) {
      const std::string now = word_in(set, r, latest[i]);
      // PASS, SKIPPED, PASS leaves one word and no difference; PASS and an absent row leave two.
      if (now != "SKIPPED") words.insert(now.empty() ? "missing" : now);
      if (previous[i] == no_report) continue;
      const row_change c = change_of(word_in(set, r, previous[i]), now);
      // Keeps the highest rank whatever the order of the tools: better under one and worse under
      // another gives worse.
      if (rank(c) > rank(m.changed)) m.changed = c;
    }
    m.differs = words.size() > 1;
  }
  return marks;
}

bool failure_word(const std::string& word) {
  return std::any_of(outcome_table.begin(), outcome_table.end(),
                     [&](const outcome_traits& t) { return t.is_failure && word == t.word; });
}

std::string first_line_of(const std::string& text) {
  // Without a newline, find returns npos and substr yields the whole text.
  return text.substr(0, text.find('\n'));
}
