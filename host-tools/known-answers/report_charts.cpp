#include "report_charts.h"

#include <algorithm>
#include <cmath>
#include <cstdio>
#include <map>
#include <optional>
#include <utility>
#include <vector>

#include "markup_text.h"
#include "report_changes.h"
#include "report_format.h"
#include "row_change.h"
#include "svg_draw.h"

namespace {

// %g drops trailing zeros, so 10 is shown as "10" and 0.5 as "0.5" before the multiplication sign.
std::string tick_ratio(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%g\u00d7", v);
  return text;
}

// Picks the unit by size and rounds to a thousandth of it below one second: 0.0025 becomes 2500
// whole microseconds, then "2.5 ms".
std::string tick_seconds(double s) {
  char text[32];
  if (s >= 1)
    std::snprintf(text, sizeof text, "%g s", s);
  else if (s >= 1e-3)
    std::snprintf(text, sizeof text, "%g ms", std::round(s * 1e6) / 1e3);
  else
    std::snprintf(text, sizeof text, "%g \u00b5s", std::round(s * 1e9) / 1e3);
  return text;
}

std::string svg_open(const std::string& kind, double width, double height,
                     const std::string& description) {
  return "<svg class=\"chart " + kind + "\" width=\"" + px(width) + "\" height=\"" + px(height) +
         "\" viewBox=\"0 0 " + px(width) + " " + px(height) + "\" role=\"img\" aria-label=\"" +
         escaped_for(markup::html, description) + "\">\n";
}

std::string text_at(const std::string& cls, double x, double y, const std::string& anchor,
                    const std::string& text, const std::string& extra = "") {
  return "<text class=\"" + cls + "\" x=\"" + px(x) + "\" y=\"" + px(y) + "\" text-anchor=\"" +
         anchor + "\"" + extra + ">" + escaped_for(markup::html, text) + "</text>\n";
}

std::string line(const std::string& cls, double x1, double y1, double x2, double y2,
                 const std::string& extra = "") {
  return "<line class=\"" + cls + "\" x1=\"" + px(x1) + "\" y1=\"" + px(y1) + "\" x2=\"" + px(x2) +
         "\" y2=\"" + px(y2) + "\"" + extra + "/>\n";
}

std::string title(const std::string& text) {
  return "<title>" + escaped_for(markup::html, text) + "</title>";
}

// A horizontal axis under a plot: grid lines, tick labels and the axis label.
std::string x_axis(const log_scale& s, double top, double bottom, std::string (*tick)(double),
                   const std::string& label) {
  std::string out;
  for (double t : log_ticks(s)) {
    // The line at ratio 1, where nothing is gained or lost, gets a class of its own so that it can
    // be styled apart.
    out += line(t == 1 ? "grid one" : "grid", s.at(t), top, s.at(t), bottom);
    out += text_at("tick", s.at(t), bottom + 16, "middle", tick(t));
  }
  out += line("axis", s.from, bottom, s.to, bottom);
  out += text_at("axis-label", (s.from + s.to) / 2, bottom + 32, "middle", label);
  return out;
}

// A vertical axis left of a plot (the scale runs bottom to top).
std::string y_axis(const log_scale& s, double left, double right, std::string (*tick)(double),
                   const std::string& label) {
  std::string out;
  for (double t : log_ticks(s)) {
    out += line(t == 1 ? "grid one" : "grid", left, s.at(t), right, s.at(t));
    // A label at the very foot of the axis would run into the first label
    // of the axis below the plot.
    if (std::abs(s.at(t) - s.from) < 10) continue;
    out += text_at("tick", left - 6, s.at(t) + 4, "end", tick(t));
  }
  out += line("axis", left, s.from, left, s.to);
  const double middle = (s.from + s.to) / 2;
  out += text_at("axis-label", 14, middle, "middle", label,
                 " transform=\"rotate(-90 14 " + px(middle) + ")\"");
  return out;
}

}  // namespace

std::string slowdown_bars(const report_set& set, size_t column) {
  const report_column& col = set.columns[column];
  std::vector<size_t> rows;
  for (const auto& [program, members] : program_groups(set))
    for (size_t r : members)
      if (set.cells[r][column].slowdown > 0) rows.push_back(r);
  std::string out = "<figure class=\"bars\" data-column=\"" + std::to_string(col.number) +
                    "\">\n<figcaption>" + escaped_for(markup::html, column_name(col)) + ": " +
                    escaped_for(markup::html, geometric_mean_text(col)) + "</figcaption>\n";
  if (rows.empty()) return out + "</figure>\n";

  double low = 1, high = 1;
  size_t name_chars = 3;
  for (size_t r : rows) {
    const report_cell& c = set.cells[r][column];
    low = std::min({low, c.slowdown, c.spread_low > 0 ? c.spread_low : c.slowdown});
    high = std::max({high, c.slowdown, c.spread_high});
    name_chars = std::max(name_chars, set.rows[r].name.size());
  }
  name_chars = std::min<size_t>(name_chars, 48);
  const double label_w = static_cast<double>(name_chars) * label_char_px + 14;
  const double plot_w = 420, right = 64;
  const double top = 26, row_h = 16, bottom_margin = 44;
  const double width = label_w + plot_w + right;
  const double plot_bottom = top + static_cast<double>(rows.size()) * row_h;
  const double height = plot_bottom + bottom_margin;
  const log_scale s = fitted_log_scale(low, high, label_w, label_w + plot_w);

  out += svg_open("bars", width, height, col.label + ": slowdown per row");
  // Alternate programs are banded, so that a group reads as one.
  std::string band_program;
  bool shaded = true;
  for (size_t i = 0; i < rows.size(); ++i) {
    if (set.rows[rows[i]].program != band_program) {
      band_program = set.rows[rows[i]].program;
      shaded = !shaded;
    }
    if (shaded)
      out += "<rect class=\"band\" x=\"0\" y=\"" + px(top + static_cast<double>(i) * row_h) +
             "\" width=\"" + px(width) + "\" height=\"" + px(row_h) + "\"/>\n";
  }
  out += x_axis(s, top, plot_bottom, tick_ratio,
                "slowdown: CPU time under the tool \u00f7 natively (log scale)");
  out += text_at("axis-label", label_w - 8, top - 10, "end", "row");
  if (col.geometric_mean > 0) {
    const double x = s.clamped(col.geometric_mean);
    const std::string label = "geometric mean " + slowdown_text(col.geometric_mean);
    out += line("mean", x, top - 4, x, plot_bottom);
    const double start =
        std::clamp(x - text_width(label) / 2, label_w, width - 2 - text_width(label));
    out += text_at("mean-label", start, top - 10, "start", label);
  }
  for (size_t i = 0; i < rows.size(); ++i) {
    const report_row& row = set.rows[rows[i]];
    const report_cell& c = set.cells[rows[i]][column];
    const double y = top + static_cast<double>(i) * row_h;
    const double x0 = s.at(1), x1 = s.at(c.slowdown);
    std::string about = row.name + ": " + slowdown_text(c.slowdown);
    if (c.spread_high > 0)
      about +=
          " (repeats " + slowdown_text(c.spread_low) + " to " + slowdown_text(c.spread_high) + ")";
    about += ", natively " + seconds_text(c.native_cpu_seconds) + ", under the tool " +
             seconds_text(c.cpu_seconds);
    out += "<g class=\"bar-row\" data-row=\"" + escaped_for(markup::html, row.name) + "\">" +
           title(about) + "\n";
    out += text_at("row-label", label_w - 8, y + 12, "end", shortened(row.name, 48));
    out += "<rect class=\"bar\" x=\"" + px(std::min(x0, x1)) + "\" y=\"" + px(y + 3) +
           "\" width=\"" + px(std::max(std::fabs(x1 - x0), 1.0)) + "\" height=\"10\"/>\n";
    double value_x = std::max(x0, x1);
    if (c.spread_high > 0) {
      const double a = s.at(c.spread_low), b = s.at(c.spread_high);
      out += line("spread", a, y + 8, b, y + 8);
      out += line("spread", a, y + 5, a, y + 11);
      out += line("spread", b, y + 5, b, y + 11);
      value_x = std::max(value_x, b);
    }
    out += text_at("value", value_x + 4, y + 12, "start", slowdown_text(c.slowdown));
    out += "</g>\n";
  }
  return out + "</svg>\n</figure>\n";
}

namespace {

// A row in a column with a slowdown and a native time: one point.
struct scatter_point {
  size_t row, column;
  double native, slowdown;
};

std::vector<scatter_point> scatter_points(const report_set& set) {
  std::vector<scatter_point> points;
  for (size_t c = 0; c < set.columns.size(); ++c)
    for (size_t r = 0; r < set.rows.size(); ++r) {
      const report_cell& cell = set.cells[r][c];
      if (cell.slowdown <= 0 || cell.native_cpu_seconds <= 0) continue;
      points.push_back({r, c, cell.native_cpu_seconds, cell.slowdown});
    }
  return points;
}

// The plot's box in the picture, and its scales: native CPU time across,
// slowdown up.
struct scatter_frame {
  double left = 80, plot_w = 620, top = 12, plot_h = 360, bottom_margin = 48, right = 32;
  log_scale x, y;

  // Scales that take in every point (there is at least one).
  explicit scatter_frame(const std::vector<scatter_point>& points) {
    double x_low = points[0].native, x_high = x_low;
    double y_low = points[0].slowdown, y_high = y_low;
    for (const auto& p : points) {
      x_low = std::min(x_low, p.native);
      x_high = std::max(x_high, p.native);
      y_low = std::min(y_low, p.slowdown);
      y_high = std::max(y_high, p.slowdown);
    }
    x = fitted_log_scale(x_low, x_high, left, left + plot_w);
    y = fitted_log_scale(y_low, y_high, top + plot_h, top);
  }
  double width() const { return left + plot_w + right; }
  double height() const { return top + plot_h + bottom_margin; }
};

// The picture's opening: the plot's clip box (for the fitted lines) and
// both axes.
std::string scatter_axes(const scatter_frame& f) {
  return svg_open("scatter", f.width(), f.height(), "slowdown against native CPU time") +
         "<defs><clipPath id=\"scatter-plot\"><rect x=\"" + px(f.left) + "\" y=\"" + px(f.top) +
         "\" width=\"" + px(f.plot_w) + "\" height=\"" + px(f.plot_h) + "\"/></clipPath></defs>\n" +
         x_axis(f.x, f.top, f.top + f.plot_h, tick_seconds,
                "CPU time natively, per row (log scale)") +
         y_axis(f.y, f.left, f.left + f.plot_w, tick_ratio, "slowdown (log scale)");
}

// The native start-up where the report does not give it: the intercept of
// the straight line through the rows' (work, native CPU time), 0 with
// fewer than two distinct amounts of work.
double intercept_of(const std::vector<std::pair<double, double>>& points) {
  // A least-squares fit through the means. For (1, 3) and (3, 7) the means are 2 and 5, sxx is 2
  // and sxy is 4, so the slope is 2 and the intercept 5 - 2 * 2 = 1. With no points the loops do
  // not run, sxx stays 0 and the division by it is never reached.
  const double n = static_cast<double>(points.size());
  double mx = 0, my = 0;
  for (const auto& [x, y] : points) {
    mx += x / n;
    my += y / n;
  }
  double sxx = 0, sxy = 0;
  for (const auto& [x, y] : points) {
    sxx += (x - mx) * (x - mx);
    sxy += (x - mx) * (y - my);
  }
  // A negative intercept is raised to 0, since a start-up cannot take less than no time.
  return sxx > 0 ? std::max(0.0, my - sxy / sxx * mx) : 0;
}

// The points of one series in one column: the range of their native
// times (0, 0 for none), and (work, native time) for the rows that give
// their work.
struct series_span {
  double from = 0, to = 0;
  std::vector<std::pair<double, double>> work_and_native;
};

series_span span_of(const report_set& set, size_t column, const std::string& series,
                    const std::vector<scatter_point>& points) {
  series_span span;
  for (const auto& p : points) {
    if (p.column != column || series_of(set.rows[p.row].name) != series) continue;
    span.from = span.from > 0 ? std::min(span.from, p.native) : p.native;
    span.to = std::max(span.to, p.native);
    if (set.cells[p.row][column].work >= 0)
      span.work_and_native.emplace_back(set.cells[p.row][column].work, p.native);
  }
  return span;
}

// The column's fitted line for one series, as slowdown against native
// time over the series' rows; "" where it has no rows or too little of the
// line lies above zero.
std::string fit_curve(const report_set& set, size_t column, const series_figure& fit,
                      const std::vector<scatter_point>& points, const scatter_frame& f) {
  // Under the tool, CPU time = start-up + steady state x (native time -
  // native start-up), drawn over the native times of the series' rows.
  const series_span span = span_of(set, column, fit.series, points);
  if (span.to <= 0 || fit.startup_seconds < 0) return "";
  const double native_startup = fit.native_startup_seconds >= 0
                                    ? fit.native_startup_seconds
                                    : intercept_of(span.work_and_native);
  std::vector<std::pair<double, double>> curve;
  for (int i = 0; i <= 32; ++i) {
    const double native = span.from * std::pow(span.to / span.from, i / 32.0);
    const double tool = fit.startup_seconds + fit.steady_state_slowdown * (native - native_startup);
    if (tool > 0) curve.emplace_back(f.x.at(native), f.y.at(tool / native));
  }
  if (curve.size() < 2) return "";
  return "<path class=\"fit\" clip-path=\"url(#scatter-plot)\" stroke=\"" +
         std::string(palette_colour(column)) + "\" d=\"" + path_of(curve) + "\">" +
         title(column_name(set.columns[column]) + ", " + series_text(fit)) + "</path>\n";
}

std::string fit_curves(const report_set& set, const std::vector<scatter_point>& points,
                       const scatter_frame& f) {
  std::string out;
  for (size_t c = 0; c < set.columns.size(); ++c)
    for (const auto& fit : set.columns[c].series)
      out += fit_curve(set, c, fit, points, f);
  return out;
}

std::string scatter_dots(const report_set& set, const std::vector<scatter_point>& points,
                         const scatter_frame& f) {
  std::string out;
  for (const auto& p : points)
    out += "<circle class=\"point\" cx=\"" + px(f.x.at(p.native)) + "\" cy=\"" +
           px(f.y.at(p.slowdown)) + "\" r=\"3.5\" fill=\"" + palette_colour(p.column) + "\">" +
           title(column_name(set.columns[p.column]) + ", " + set.rows[p.row].name + ": " +
                 slowdown_text(p.slowdown) + ", natively " + seconds_text(p.native)) +
           "</circle>\n";
  return out;
}

// Each column with native times, in its colour, with its number of points.
std::string scatter_legend(const report_set& set, const std::vector<scatter_point>& points) {
  std::string out = "<ul class=\"legend\">\n";
  for (size_t c = 0; c < set.columns.size(); ++c) {
    if (!set.columns[c].compared) continue;
    const auto n = std::count_if(points.begin(), points.end(),
                                 [&](const scatter_point& p) { return p.column == c; });
    out += "<li><span class=\"swatch\" style=\"background:" + std::string(palette_colour(c)) +
           "\"></span>" + escaped_for(markup::html, column_name(set.columns[c])) + ": " +
           std::to_string(n) + (n == 1 ? " row" : " rows") + "</li>\n";
  }
  return out + "</ul>\n";
}

// Every column's fitted figures, a row per series; "" when there is none.
std::string fits_table(const report_set& set) {
  std::string rows;
  for (size_t c = 0; c < set.columns.size(); ++c)
    for (const auto& fit : set.columns[c].series)
      rows +=
          "<tr><td><span class=\"swatch\" style=\"background:" + std::string(palette_colour(c)) +
          "\"></span>" + escaped_for(markup::html, column_name(set.columns[c])) + "</td><td>" +
          escaped_for(markup::html, fit.series) + "</td><td>" + std::to_string(fit.rows) +
          "</td><td>" +
          (fit.startup_seconds < 0 ? ""
                                   : escaped_for(markup::html, seconds_text(fit.startup_seconds))) +
          "</td><td>" + escaped_for(markup::html, slowdown_text(fit.steady_state_slowdown)) +
          "</td></tr>\n";
  if (rows.empty()) return "";
  return "<table class=\"fits\"><thead><tr><th>report</th><th>series</th><th>rows</th>"
         "<th>start-up</th><th>steady state</th></tr></thead><tbody>\n" +
         rows + "</tbody></table>\n";
}

}  // namespace

std::string slowdown_scatter(const report_set& set) {
  const std::vector<scatter_point> points = scatter_points(set);
  if (points.empty()) return "";
  const scatter_frame f(points);
  return "<figure class=\"scatter\">\n" + scatter_axes(f) + fit_curves(set, points, f) +
         scatter_dots(set, points, f) + "</svg>\n" + scatter_legend(set, points) + fits_table(set) +
         "</figure>\n";
}

namespace {

using program_group = std::pair<std::string, std::vector<size_t>>;

// The columns of each tool and build that has several, oldest first; the
// tools in the order of their first column.
std::vector<std::vector<size_t>> columns_per_tool(const report_set& set) {
  std::vector<std::vector<size_t>> per_tool;
  for (size_t c : oldest_first(set)) {
    auto same =
        std::find_if(per_tool.begin(), per_tool.end(), [&](const std::vector<size_t>& cols) {
          return same_tool_and_build(set.columns[cols[0]], set.columns[c]);
        });
    if (same == per_tool.end())
      per_tool.push_back({c});
    else
      same->push_back(c);
  }
  std::erase_if(per_tool, [](const std::vector<size_t>& cols) { return cols.size() < 2; });
  std::sort(per_tool.begin(), per_tool.end(), [](const auto& a, const auto& b) {
    return *std::min_element(a.begin(), a.end()) < *std::min_element(b.begin(), b.end());
  });
  return per_tool;
}

// A time of work done: an XFAIL row did not do its work, a FLAKYPASS
// row's time is of a retry.
bool passed(const report_cell& c) {
  return c.present && c.result == "PASS";
}

// Takes its own copy because it sorts. The list must not be empty, as the even branch would then
// index before its start; the trend chart skips empty lists first. An even count averages the
// middle two: 1, 2, 4, 8 gives 3.
double median_of(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The row and how its result changed from one column to the next, where
// `compare` would call that worse; "" otherwise.
std::string worse_change(const report_set& set, size_t row, size_t before_column,
                         size_t now_column) {
  const report_cell& before = set.cells[row][before_column];
  const report_cell& now = set.cells[row][now_column];
  if (!row_got_worse(before.present ? before.result : "", now.present ? now.result : "")) return "";
  return set.rows[row].name + " (" + (before.present ? before.result : "-") + " \u2192 " +
         (now.present ? now.result : "missing") + ")";
}

// The row's CPU time in cols[i] against its time in the first of cols
// where it passed; none where it did not pass in cols[i].
std::optional<double> ratio_to_first_pass(const report_set& set, size_t row,
                                          const std::vector<size_t>& cols, size_t i) {
  const report_cell& now = set.cells[row][cols[i]];
  if (!passed(now) || now.cpu_seconds <= 0) return std::nullopt;
  for (size_t b = 0; b <= i; ++b) {
    const report_cell& base = set.cells[row][cols[b]];
    if (passed(base) && base.cpu_seconds > 0) return now.cpu_seconds / base.cpu_seconds;
  }
  return std::nullopt;
}

// One program in one of the tool's columns: its rows' times against their
// first, as median and range (where any row passed), and the rows that
// got worse since the column before.
struct trend_spot {
  bool known = false;
  double median = 0, low = 0, high = 0;
  std::vector<std::string> worse;  // rows and how
};

trend_spot spot_of(const report_set& set, const std::vector<size_t>& rows,
                   const std::vector<size_t>& cols, size_t i) {
  trend_spot s;
  std::vector<double> ratios;
  for (size_t r : rows) {
    if (i > 0) {
      std::string change = worse_change(set, r, cols[i - 1], cols[i]);
      if (!change.empty()) s.worse.push_back(std::move(change));
    }
    if (const auto ratio = ratio_to_first_pass(set, r, cols, i)) ratios.push_back(*ratio);
  }
  if (ratios.empty()) return s;
  s.known = true;
  s.median = median_of(ratios);
  s.low = *std::min_element(ratios.begin(), ratios.end());
  s.high = *std::max_element(ratios.begin(), ratios.end());
  return s;
}

// [program][i]: each program in each of the tool's columns.
std::vector<std::vector<trend_spot>> spots_of(const report_set& set,
                                              const std::vector<program_group>& groups,
                                              const std::vector<size_t>& cols) {
  std::vector<std::vector<trend_spot>> spots(groups.size());
  for (size_t g = 0; g < groups.size(); ++g)
    for (size_t i = 0; i < cols.size(); ++i)
      spots[g].push_back(spot_of(set, groups[g].second, cols, i));
  return spots;
}

// A program has a line where it has a median in two reports or more.
bool has_line(const std::vector<trend_spot>& spots) {
  return std::count_if(spots.begin(), spots.end(), [](const trend_spot& s) { return s.known; }) >=
         2;
}

// Each program's style number, -1 for one without a line: the programs
// with a line numbered in order, so that no two of them look alike.
std::vector<int> styles_of(const std::vector<std::vector<trend_spot>>& spots) {
  std::vector<int> styles;
  styles.reserve(spots.size());
  int next = 0;
  for (const auto& program : spots)
    styles.push_back(has_line(program) ? next++ : -1);
  return styles;
}

// The plot's box in the picture: a slot across per column, the ratio to
// the first report up, over every known spot's range (and 1).
struct trend_frame {
  double left = 72, slot = 128, top = 16, plot_h = 240, bottom_margin = 64, right = 16;
  size_t columns;
  double plot_w;
  log_scale y;

  trend_frame(size_t reports, const std::vector<std::vector<trend_spot>>& spots)
      : columns(reports), plot_w(std::max(420.0, slot * static_cast<double>(reports))) {
    double low = 1, high = 1;
    for (const auto& program : spots)
      for (const trend_spot& s : program)
        if (s.known) {
          low = std::min(low, s.low);
          high = std::max(high, s.high);
        }
    y = fitted_log_scale(low, high, top + plot_h, top);
  }
  double width() const { return left + plot_w + right; }
  double height() const { return top + plot_h + bottom_margin; }
  double x_of(size_t i) const {
    return left + plot_w * (static_cast<double>(i) + 0.5) / static_cast<double>(columns);
  }
};

// The ratio axis with its grid, and each report's number, commit and date
// across.
std::string trend_axes(const trend_frame& f, const report_set& set,
                       const std::vector<size_t>& cols) {
  std::string out;
  for (double t : log_ticks(f.y)) {
    out += line(t == 1 ? "grid one" : "grid", f.left, f.y.at(t), f.left + f.plot_w, f.y.at(t));
    out += text_at("tick", f.left - 6, f.y.at(t) + 4, "end", tick_ratio(t));
  }
  out += line("axis", f.left, f.top, f.left, f.top + f.plot_h);
  out += line("axis", f.left, f.top + f.plot_h, f.left + f.plot_w, f.top + f.plot_h);
  out += text_at("axis-label", 14, f.top + f.plot_h / 2, "middle", "time \u00f7 first report",
                 " transform=\"rotate(-90 14 " + px(f.top + f.plot_h / 2) + ")\"");
  for (size_t i = 0; i < cols.size(); ++i) {
    const report_column& c = set.columns[cols[i]];
    // Month, day and time: the year is seldom what tells reports apart.
    const std::string date = date_text(c.date).size() == 16 ? date_text(c.date).substr(5) : c.date;
    out += text_at("tick", f.x_of(i), f.top + f.plot_h + 14, "middle",
                   column_number(c) + " " + c.commit.substr(0, 7));
    out += text_at("tick", f.x_of(i), f.top + f.plot_h + 28, "middle", shortened(date, 16));
  }
  out += text_at("axis-label", f.left + f.plot_w / 2, f.top + f.plot_h + 50, "middle",
                 "report (commit, date)");
  return out;
}

// Grey: the marks of a program that has no line (and no place in the legend).
const line_style unlined = {"#8a929b", ""};

// The program's median in a report, on the range of its rows.
std::string median_mark(const trend_frame& f, const trend_spot& s, const std::string& program,
                        const line_style& style, const std::string& report, size_t i) {
  const double cx = f.x_of(i), cy = f.y.at(s.median);
  return line("spread", cx, f.y.at(s.low), cx, f.y.at(s.high),
              " stroke=\"" + std::string(style.colour) + "\"") +
         "<circle class=\"median\" cx=\"" + px(cx) + "\" cy=\"" + px(cy) + "\" r=\"3.5\" fill=\"" +
         style.colour + "\">" +
         title(program + " in " + report + ": median " + slowdown_text(s.median) + ", rows " +
               slowdown_text(s.low) + " to " + slowdown_text(s.high)) +
         "</circle>\n";
}

// "p: worse than in [3]: p/a (PASS → FAIL)": what a ring stands for.
std::string worse_text(const trend_spot& s, const std::string& program, const std::string& before) {
  std::string rows;
  for (const auto& w : s.worse)
    rows += (rows.empty() ? "" : ", ") + w;
  return program + ": worse than in " + before + ": " + rows;
}

// A ring where rows of the program got worse since the report before: on
// its median, or without one along the plot's top, programs side by side.
std::string worse_mark(const trend_frame& f, const trend_spot& s, const std::string& program,
                       size_t g, const std::string& before, size_t i) {
  const double cx = f.x_of(i) + (s.known ? 0 : 10.0 * static_cast<double>(g % 4));
  const double cy = s.known ? f.y.at(s.median) : f.top + 6;
  return "<g class=\"worse\">" + title(worse_text(s, program, before)) + "<circle cx=\"" + px(cx) +
         "\" cy=\"" + px(cy) + "\" r=\"7\"/></g>\n";
}

// Program number g over the tool's columns: the line through its medians,
// under its marks.
std::string program_trend(const trend_frame& f, const std::vector<trend_spot>& spots,
                          const program_group& group, size_t g, int style_number,
                          const report_set& set, const std::vector<size_t>& cols) {
  const line_style style =
      style_number >= 0 ? series_style(static_cast<size_t>(style_number)) : unlined;
  std::vector<std::pair<double, double>> median_line;
  std::string marks;
  for (size_t i = 0; i < cols.size(); ++i) {
    const trend_spot& s = spots[i];
    if (s.known) {
      median_line.emplace_back(f.x_of(i), f.y.at(s.median));
      marks += median_mark(f, s, group.first, style, column_number(set.columns[cols[i]]), i);
    }
    if (!s.worse.empty())
      marks += worse_mark(f, s, group.first, g, column_number(set.columns[cols[i - 1]]), i);
  }
  if (style_number < 0) return marks;
  return "<path class=\"trend-line\"" + stroke_of(style) + " d=\"" + path_of(median_line) +
         "\"/>\n" + marks;
}

// The programs with a line, each with its colour and line style; and the
// rings, where there are any.
std::string trend_legend(const std::vector<program_group>& groups, const std::vector<int>& styles,
                         bool rings) {
  std::string out = "<ul class=\"legend\">\n";
  for (size_t g = 0; g < groups.size(); ++g)
    if (styles[g] >= 0)
      out += "<li>" + line_swatch(series_style(static_cast<size_t>(styles[g]))) +
             escaped_for(markup::html, groups[g].first) + "</li>\n";
  if (rings)
    out +=
        "<li><svg class=\"key-ring\" width=\"16\" height=\"16\" aria-hidden=\"true\"><circle "
        "cx=\"8\" cy=\"8\" r=\"6\"/></svg>a row worse than in the report before, as compare "
        "calls it (listed below)</li>\n";
  return out + "</ul>\n";
}

// Each ring in words, the newer report first: readable without a pointer.
std::string worse_list(const report_set& set, const std::vector<program_group>& groups,
                       const std::vector<std::vector<trend_spot>>& spots,
                       const std::vector<size_t>& cols) {
  std::string items;
  for (size_t i = 1; i < cols.size(); ++i)
    for (size_t g = 0; g < groups.size(); ++g)
      if (!spots[g][i].worse.empty())
        items +=
            "<li>" +
            escaped_for(markup::html, column_number(set.columns[cols[i]]) + " " +
                                          worse_text(spots[g][i], groups[g].first,
                                                     column_number(set.columns[cols[i - 1]]))) +
            "</li>\n";
  return items.empty() ? "" : "<ul class=\"worse-list\">\n" + items + "</ul>\n";
}

// One tool's chart over its columns (oldest first).
std::string trend_chart(const report_set& set, const std::vector<program_group>& groups,
                        const std::vector<size_t>& cols) {
  const std::vector<std::vector<trend_spot>> spots = spots_of(set, groups, cols);
  const std::vector<int> styles = styles_of(spots);
  const trend_frame f(cols.size(), spots);
  const report_column& tool = set.columns[cols[0]];
  const std::string label = tool.label + (tool.build.empty() ? "" : ", " + tool.build);
  std::string out = "<figure class=\"trend\">\n<figcaption>" + escaped_for(markup::html, label) +
                    ": " + std::to_string(cols.size()) + " reports, oldest first</figcaption>\n";
  out += svg_open("trend", f.width(), f.height(), label + ": trend over reports");
  out += trend_axes(f, set, cols);
  for (size_t g = 0; g < groups.size(); ++g)
    out += program_trend(f, spots[g], groups[g], g, styles[g], set, cols);
  const std::string rings = worse_list(set, groups, spots, cols);
  return out + "</svg>\n" + trend_legend(groups, styles, !rings.empty()) + rings + "</figure>\n";
}

}  // namespace

std::string trend_charts(const report_set& set) {
  const std::vector<program_group> groups = program_groups(set);
  std::string out;
  for (const auto& cols : columns_per_tool(set))
    out += trend_chart(set, groups, cols);
  return out;
}
