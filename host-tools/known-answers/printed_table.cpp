/*
 * Prints the run for people: a header and rows with matching columns, the failed rows again, the
 * slowdown figures and a closing line of counts. The same table_layout has to go to the header and
 * to each row, since it sets the name width and whether the native columns appear. The functions
 * keep no state between calls.
 */
#include "printed_table.h"

#include <algorithm>

#include "text_columns.h"

namespace {

std::string seconds_text(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.3f s", s);
  return text;
}

}  // namespace

// The widths in these formats repeat those of print_table_row; change both together or the columns
// drift apart.
void print_table_header(FILE* out, const table_layout& t) {
  const std::string name = padded("case", t.name_width);
  if (t.compare_native)
    std::fprintf(out, "%s  %-11s  %9s  %9s  %8s  %s\n", name.c_str(), "result", "native", "tool",
                 "slowdown", "detail");
  else
    std::fprintf(out, "%s  %-11s  %9s  %s\n", name.c_str(), "result", "wall time", "detail");
}

void print_table_row(FILE* out, const table_layout& t, const case_outcome& o) {
  const std::string name = padded(o.row.name, t.name_width);
  const char* word = outcome_word(o.v.result);
  // A row that did not run has a blank time. With the native columns the figure is CPU time, to
  // compare with the native CPU time; without them it is wall time.
  std::string tool = o.ran ? seconds_text(t.compare_native ? o.cpu_seconds : o.wall_seconds) : "";
  if (t.compare_native) {
    std::string native = o.compared ? seconds_text(o.native_cpu_seconds) : "";
    char slowdown[32] = "";
    // A slowdown of 0 or less is shown as blank.
    if (o.slowdown > 0) std::snprintf(slowdown, sizeof slowdown, "%.1fx", o.slowdown);
    std::fprintf(out, "%s  %-11s  %9s  %9s  %8s  %s\n", name.c_str(), word, native.c_str(),
                 tool.c_str(), slowdown, o.v.detail.c_str());
  } else {
    std::fprintf(out, "%s  %-11s  %9s  %s\n", name.c_str(), word, tool.c_str(), o.v.detail.c_str());
  }
  // Flushed so that each row shows at once, even when the output is a pipe or a file.
  std::fflush(out);
}

void print_failed_rows(FILE* out, const std::vector<case_outcome>& outcomes) {
  std::vector<const case_outcome*> failed;
  size_t width = 0;
  // The first pass collects the rows and finds the widest name, which the second needs for
  // padding. Rows that did not finish are left out.
  for (const auto& o : outcomes)
    if (o.finished && traits_of(o.v.result).is_failure) {
      failed.push_back(&o);
      width = std::max(width, code_points(o.row.name));
    }
  if (failed.empty()) return;
  std::fprintf(out, "failed rows (%zu):\n", failed.size());
  // Only the first line of the detail is printed; without a newline find gives npos and substr
  // takes the whole text.
  for (const auto* o : failed)
    std::fprintf(out, "  %s  %-10s  %s\n", padded(o->row.name, width).c_str(),
                 outcome_word(o->v.result), o->v.detail.substr(0, o->v.detail.find('\n')).c_str());
}

void print_closing_line(FILE* out, const run_totals& t) {
  std::string line;
  // Counts stand at the same index as their word in outcome_table. A count of 0 is left out unless
  // the table asks for it.
  for (size_t i = 0; i < outcome_table.size(); ++i)
    if (t.count[i] || outcome_table[i].shown_when_zero)
      line += (line.empty() ? "" : ", ") + std::to_string(t.count[i]) + " " +
              outcome_table[i].counted_as;
  std::fprintf(out, "%s\n", line.c_str());
}

namespace {

// The format is used three times and must take one double. With "%.2fx" and the figures 2, 1.9 and
// 2.13 the result is "2.00x (repeats 1.90x to 2.13x)".
std::string spread_text(const spread_figure& f, const char* format) {
  char value[32], low[32], high[32];
  std::snprintf(value, sizeof value, format, f.value);
  std::snprintf(low, sizeof low, format, f.low);
  std::snprintf(high, sizeof high, format, f.high);
  return std::string(value) + " (repeats " + low + " to " + high + ")";
}

}  // namespace

void print_figures(FILE* out, const run_figures& f) {
  // Without a mean the series are not printed either.
  if (!f.geometric_mean_slowdown) {
    std::fprintf(out,
                 "slowdown (CPU time under the tool / natively): no row passed on both sides\n");
    return;
  }
  std::fprintf(out,
               "slowdown (CPU time under the tool / natively), geometric mean over the %d %s "
               "that passed on both sides: %s\n",
               f.rows, f.rows == 1 ? "row" : "rows",
               spread_text(*f.geometric_mean_slowdown, "%.2fx").c_str());
  for (const auto& s : f.series) {
    // A figure the series does not have is shown as "-".
    std::string startup = s.startup_seconds ? spread_text(*s.startup_seconds, "%.4f s") : "-";
    std::string steady =
        s.steady_state_slowdown ? spread_text(*s.steady_state_slowdown, "%.2fx") : "-";
    std::fprintf(out, "series %s, %d rows: start-up %s, steady-state slowdown %s\n",
                 s.series.c_str(), s.rows, startup.c_str(), steady.c_str());
  }
}
