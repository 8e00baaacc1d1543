// The few shapes the report page draws: log-scaled axes, labels and the
// series' lines.
#pragma once

#include <string>
#include <vector>

// Labels are drawn in a monospace font, so that their width is known here:
// this many pixels per character at the labels' size (with room to spare).
constexpr double label_font_px = 11;
constexpr double label_char_px = 6.9;

double text_width(const std::string& text);

// At most `chars` characters (UTF-8 sequences count as one), ending in "…"
// where cut.
std::string shortened(const std::string& text, size_t chars);

// Maps values in [low, high] (low > 0) to pixels in [from, to] logarithmically.
struct log_scale {
  double low = 1, high = 10;
  double from = 0, to = 1;
  double at(double v) const;
  double clamped(double v) const;  // values outside the range at its ends
};

// A scale over the values' range, widened to whole decades (or, for a
// range within a factor of 3, padded around it).
log_scale fitted_log_scale(double min_value, double max_value, double from, double to);

// Tick values inside the scale's range: decades, and where there are few
// of those, 2 and 5 (or finer steps) between them.
std::vector<double> log_ticks(const log_scale& s);

// "M x y L x y ..." for a polyline.
std::string path_of(const std::vector<std::pair<double, double>>& points);

// A colour of a fixed palette of distinct ones, for series number `i`.
const char* palette_colour(size_t i);

// How a line is drawn: its colour and its dashes ("" for a solid line).
struct line_style {
  const char* colour;
  std::string dashes;
};

// The style of line number `i`: the palette's colours solid, then again
// dashed, dotted and so on, so that no two lines share colour and dashes.
line_style series_style(size_t i);

// ' stroke="..." stroke-dasharray="..."' for an SVG element.
std::string stroke_of(const line_style& s);

// A short stretch of the line, inline, for a legend.
std::string line_swatch(const line_style& s);

// A number for an SVG attribute, rounded to a tenth of a pixel.
std::string px(double v);
