// The report for the terminal: the page's sections as text.
#include <algorithm>

#include "report_changes.h"
#include "report_format.h"
#include "report_page.h"

// `before` and `now` are column indexes into `set`, counted from 0, and not the report numbers
// shown in brackets. The name column fits the longest name among these shifts, so each list has
// its own width.
void print_shifts(FILE* out, const report_set& set, size_t before, size_t now, const char* indent) {
  const std::vector<row_shift> shifts = shifts_between(set, before, now);
  size_t name_width = 4;
  for (const auto& s : shifts)
    name_width = std::max(name_width, set.rows[s.row].name.size());
  for (const auto& s : shifts) {
    const std::string detail = shift_detail(set, s, before, now);
    std::fprintf(out, "%s%-6s  %-*s  %s%s%s\n", indent, s.worse ? "worse" : "better",
                 static_cast<int>(name_width), set.rows[s.row].name.c_str(), shift_text(s).c_str(),
                 detail.empty() ? "" : "  ", detail.c_str());
  }
}

// The two sets have different jobs: `all` decides what a report is compared with and how a row is
// marked, while `shown` supplies the columns and rows to print. Each row of `shown` needs a mark
// from `all`, since marks.at() below throws std::out_of_range for a name it lacks.
void print_report_text(FILE* out, const report_set& all, const report_set& shown) {
  std::fprintf(out, "reports\n");
  for (const report_column& col : shown.columns) {
    std::string about = col.label;
    if (!col.tool_version.empty()) about += " (" + col.tool_version + ")";
    if (!col.build.empty()) about += ", " + col.build;
    if (!when_text(col).empty()) about += ", " + when_text(col);
    if (!col.stopped_by.empty()) about += ", stopped by " + col.stopped_by;
    std::fprintf(out, "  %s %s: %s\n", column_number(col).c_str(), about.c_str(), col.path.c_str());
  }

  std::fprintf(out, "\nsince the last report\n");
  // These indexes count columns of `all`; the same index in `shown` may be another report, so this
  // section uses `all` throughout.
  for (size_t now : latest_reports(all)) {
    const size_t before = previous_report(all, now);
    std::fprintf(out, "  %s: ", report_named(all.columns[now]).c_str());
    // no_report is a marker and not an index, so it has to be caught before columns[before] is
    // read.
    if (before == no_report) {
      std::fprintf(out, "no earlier report of this tool, build and table\n");
      continue;
    }
    std::fprintf(out, "against %s: %s\n", report_named(all.columns[before]).c_str(),
                 shifts_counted(shifts_between(all, before, now)).c_str());
    print_shifts(out, all, before, now, "    ");
  }

  size_t name_width = 4;
  for (const auto& row : shown.rows)
    name_width = std::max(name_width, row.name.size());
  const int w = static_cast<int>(name_width);
  // Three spaces lead the heading because each row below starts with two mark places and a space.
  // Eleven places hold the longest result word, UNSUPPORTED.
  std::fprintf(out, "\n   %-*s", w, "row");
  for (const report_column& col : shown.columns)
    std::fprintf(out, "  %-11s", column_number(col).c_str());
  std::fprintf(out, "\n");
  const std::map<std::string, row_marks> marks = marks_of(all);
  for (const auto& [program, rows] : program_groups(shown)) {
    std::fprintf(out, "%s (%zu %s)\n", program.c_str(), rows.size(),
                 rows.size() == 1 ? "row" : "rows");
    for (size_t r : rows) {
      // ≠: not the same under every tool; Δ: changed since the tool's report before.
      const row_marks& m = marks.at(shown.rows[r].name);
      // printf pads by bytes, and a mark takes several bytes in UTF-8 but one place on screen, so
      // the marks have no width and a space stands in for a missing one.
      std::fprintf(out, "%s%s %-*s", m.differs ? "\u2260" : " ",
                   m.changed != row_change::none ? "\u0394" : " ", w, shown.rows[r].name.c_str());
      for (const auto& cell : shown.cells[r])
        std::fprintf(out, "  %-11s", cell.present ? cell.result.c_str() : "-");
      std::fprintf(out, "\n");
    }
  }

  std::fprintf(out, "\nsummary\n");
  for (size_t c = 0; c < shown.columns.size(); ++c) {
    const report_column& col = shown.columns[c];
    std::string line = counts_text(result_counts(shown, c));
    if (col.compared) line += "; slowdown, geometric mean: " + geometric_mean_text(col);
    std::fprintf(out, "  %s: %s\n", column_name(col).c_str(), line.c_str());
    for (const auto& s : col.series)
      std::fprintf(out, "      %s\n", series_text(s).c_str());
    for (const auto& d : col.divergence)
      std::fprintf(out, "      %s\n", d.c_str());
  }
}
