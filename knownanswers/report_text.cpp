// The report for the terminal: the page's runs, matrix and summary as text.
#include <algorithm>

#include "report_format.h"
#include "report_page.h"

// The position of a report in the set is its number throughout: the same column_number heads its
// line under "reports", its matrix column and its summary line, so the short matrix headings can
// be looked up above and below.
void print_report_text(FILE* out, const report_set& set) {
  std::fprintf(out, "reports\n");
  for (size_t c = 0; c < set.columns.size(); ++c) {
    const report_column& col = set.columns[c];
    std::string about = col.label;
    if (!col.tool_version.empty()) about += " (" + col.tool_version + ")";
    if (!when_text(col).empty()) about += ", " + when_text(col);
    if (!col.stopped_by.empty()) about += ", stopped by " + col.stopped_by;
    std::fprintf(out, "  %s %s: %s\n", column_number(c).c_str(), about.c_str(), col.path.c_str());
  }

  // Names are padded to the longest one, counted in bytes, and to 4 at the least. The heading
  // starts with two spaces where a row has its mark and one space, so both reach the same column.
  // The mark stays outside the padded field because "≠" is several bytes but one character wide.
  size_t name_width = 4;
  for (const auto& row : set.rows)
    name_width = std::max(name_width, row.name.size());
  const int w = static_cast<int>(name_width);
  std::fprintf(out, "\n  %-*s", w, "row");
  for (size_t c = 0; c < set.columns.size(); ++c)
    std::fprintf(out, "  %-11s", column_number(c).c_str());
  std::fprintf(out, "\n");
  // Each group holds indexes into the set's rows, so one index serves the name, the cells and the
  // comparison.
  for (const auto& [program, rows] : program_groups(set)) {
    std::fprintf(out, "%s (%zu %s)\n", program.c_str(), rows.size(), rows.size() == 1 ? "row" : "rows");
    for (size_t r : rows) {
      // A row whose result is not the same everywhere is marked.
      std::fprintf(out, "%s %-*s", set.differs(r) ? "\u2260" : " ", w, set.rows[r].name.c_str());
      for (const auto& cell : set.cells[r])
        std::fprintf(out, "  %-11s", cell.present ? cell.result.c_str() : "-");
      std::fprintf(out, "\n");
    }
  }

  std::fprintf(out, "\nsummary\n");
  for (size_t c = 0; c < set.columns.size(); ++c) {
    const report_column& col = set.columns[c];
    std::string line = counts_text(result_counts(set, c));
    // Without native times there is no slowdown to speak of, and the line ends after the counts.
    if (col.compared) line += "; slowdown, geometric mean: " + geometric_mean_text(col);
    std::fprintf(out, "  %s %s: %s\n", column_number(c).c_str(), col.label.c_str(), line.c_str());
    for (const auto& s : col.series)
      std::fprintf(out, "      %s\n", series_text(s).c_str());
    for (const auto& d : col.divergence)
      std::fprintf(out, "      %s\n", d.c_str());
  }
}
