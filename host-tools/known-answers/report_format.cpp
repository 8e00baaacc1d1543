/*
 * Turns the figures, dates and names of a report set into the short phrases that the reports
 * print. The small formatters build on each other: a number is cut to three digits, gets its unit,
 * and is then set into the sentences for means and series, with the range of the repeats where
 * there is one. Two helpers work on row names and table order instead, grouping rows by program
 * and making ids for links. The functions keep no state, and the text they return is not escaped
 * for HTML.
 */
#include "report_format.h"

#include <cctype>
#include <cmath>
#include <cstdio>
#include <map>

namespace {

// The significant digits that matter at a glance: 1.23, 12.3, 123.
std::string three_digits(double v) {
  char text[32];
  const double a = std::fabs(v);
  std::snprintf(text, sizeof text, a >= 100 ? "%.0f" : a >= 10 ? "%.1f" : "%.2f", v);
  return text;
}

}  // namespace

std::string slowdown_text(double ratio) {
  return three_digits(ratio) + "\u00d7";
}

std::string seconds_text(double seconds) {
  if (seconds >= 1) return three_digits(seconds) + " s";
  // The units are tried from large to small, so 0.00085 fails this test, passes the next and gives
  // "850 µs". Zero and negative times fail all three and end as "0 s".
  if (seconds >= 1e-3) return three_digits(seconds * 1e3) + " ms";
  if (seconds >= 1e-6) return three_digits(seconds * 1e6) + " \u00b5s";
  if (seconds <= 0) return "0 s";
  return three_digits(seconds * 1e9) + " ns";
}

std::string column_number(const report_column& c) {
  return "[" + std::to_string(c.number) + "]";
}

std::string column_name(const report_column& c) {
  return column_number(c) + " " + c.label;
}

std::string date_text(const std::string& date) {
  std::string shown = date.substr(0, 16);
  // The size test keeps the index in range for an empty or short date.
  if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
  return shown;
}

std::string heading_date(const std::string& date) {
  std::string shown = date.substr(0, 19);
  if (shown.size() > 10 && shown[10] == 'T') shown[10] = ' ';
  return shown;
}

std::string report_named(const report_column& c) {
  return column_name(c) + (c.build.empty() ? "" : ", " + c.build) +
         (c.date.empty() ? "" : ", " + heading_date(c.date)) +
         (c.commit.empty() ? "" : ", commit " + c.commit.substr(0, 10));
}

std::string when_text(const report_column& c) {
  std::string when = c.commit.substr(0, 10);
  if (!c.date.empty()) when += (when.empty() ? "" : " \u00b7 ") + date_text(c.date);
  return when;
}

std::vector<std::pair<std::string, int>> result_counts(const report_set& set, size_t column) {
  std::map<std::string, int> n;
  // Rows that this report does not have are left out, so they do not count as any result.
  for (const auto& row : set.cells)
    if (row[column].present) ++n[row[column].result];
  std::vector<std::pair<std::string, int>> counts;
  // The map sorts its words alphabetically, so the order is taken from the word list; a result
  // that is not in the list gets no count.
  for (const char* word : report_result_words)
    if (n.contains(word)) counts.emplace_back(word, n[word]);
  return counts;
}

std::string counts_text(const std::vector<std::pair<std::string, int>>& counts) {
  std::string text;
  for (const auto& [word, n] : counts)
    text += (text.empty() ? "" : ", ") + std::to_string(n) + " " + word;
  return text;
}

namespace {

// " (repeats 1.2 to 1.4)" where the figure has a spread.
std::string spread_text(double low, double high, std::string (*shown)(double)) {
  if (low <= 0 && high <= 0) return "";
  return " (repeats " + shown(low) + " to " + shown(high) + ")";
}

}  // namespace

std::string geometric_mean_text(const report_column& c) {
  if (!c.compared) return "";
  if (c.geometric_mean <= 0) return "no row passed on both sides";
  return slowdown_text(c.geometric_mean) +
         spread_text(c.geometric_mean_low, c.geometric_mean_high, slowdown_text) + " over " +
         std::to_string(c.geometric_mean_rows) + (c.geometric_mean_rows == 1 ? " row" : " rows") +
         " that passed on both sides";
}

std::string series_text(const series_figure& s) {
  // A negative start-up leaves the phrase out, while 0 is still shown as "0 s".
  const std::string startup =
      s.startup_seconds < 0 ? ""
                            : "start-up " + seconds_text(s.startup_seconds) +
                                  spread_text(s.startup_low, s.startup_high, seconds_text) + ", ";
  return s.series + ": " + startup + "steady state " + slowdown_text(s.steady_state_slowdown) +
         spread_text(s.steady_low, s.steady_high, slowdown_text) + " (" + std::to_string(s.rows) +
         (s.rows == 1 ? " row)" : " rows)");
}

std::vector<std::pair<std::string, std::vector<size_t>>> program_groups(const report_set& set) {
  std::vector<std::pair<std::string, std::vector<size_t>>> groups;
  std::map<std::string, size_t> at;
  for (size_t r = 0; r < set.rows.size(); ++r) {
    // The emplace adds a program only at its first row, with the index its group is about to get;
    // later rows find that index. Programs a, b, a give a with rows 0 and 2, then b with row 1.
    auto [it, added] = at.emplace(set.rows[r].program, groups.size());
    if (added) groups.push_back({set.rows[r].program, {}});
    groups[it->second].second.push_back(r);
  }
  return groups;
}

std::string series_of(const std::string& row_name) {
  size_t slash = row_name.rfind('/');
  return slash == std::string::npos ? row_name : row_name.substr(0, slash);
}

std::string row_anchor(const std::string& name) {
  std::string id = "row-";
  for (const char c : name) {
    // isalnum is undefined for a negative char, and a sign-extended one would print more than two
    // hex digits. The "~" is itself escaped, so two different names do not end in one id: "a b"
    // gives "row-a~20b".
    const auto byte = static_cast<unsigned char>(c);
    if (std::isalnum(byte) || c == '/' || c == '-' || c == '_' || c == '.') {
      id += c;
    } else {
      char hex[4];
      std::snprintf(hex, sizeof hex, "~%02x", byte);
      id += hex;
    }
  }
  return id;
}
