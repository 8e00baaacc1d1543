#include "svg_draw.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdio>

namespace {

size_t characters(const std::string& text) {
  return std::count_if(text.begin(), text.end(),
                       [](char c) { return (static_cast<unsigned char>(c) & 0xc0) != 0x80; });
}

}  // namespace

double text_width(const std::string& text) {
  return static_cast<double>(characters(text)) * label_char_px;
}

std::string shortened(const std::string& text, size_t chars) {
  if (characters(text) <= chars) return text;
  std::string out;
  size_t n = 0;
  for (char c : text) {
    if ((static_cast<unsigned char>(c) & 0xc0) != 0x80 && ++n == chars) break;
    out += c;
  }
  return out + "\u2026";
}

double log_scale::at(double v) const {
  return from + (to - from) * (std::log(v) - std::log(low)) / (std::log(high) - std::log(low));
}

double log_scale::clamped(double v) const {
  return at(std::clamp(v, low, high));
}

log_scale fitted_log_scale(double min_value, double max_value, double from, double to) {
  log_scale s;
  s.from = from;
  s.to = to;
  if (!(min_value > 0)) min_value = 1;
  if (!(max_value >= min_value)) max_value = min_value;
  if (max_value / min_value < 3) {
    s.low = min_value / 1.25;
    s.high = max_value * 1.25;
  } else {
    s.low = std::pow(10, std::floor(std::log10(min_value) + 1e-9));
    s.high = std::pow(10, std::ceil(std::log10(max_value) - 1e-9));
  }
  return s;
}

std::vector<double> log_ticks(const log_scale& s) {
  const int first = static_cast<int>(std::floor(std::log10(s.low))) - 1;
  const int last = static_cast<int>(std::ceil(std::log10(s.high))) + 1;
  auto within = [&](double v) { return v >= s.low * (1 - 1e-9) && v <= s.high * (1 + 1e-9); };
  std::vector<double> ticks;
  for (const auto& steps : {std::vector<double>{1},
                            {1, 2, 5},
                            {1, 1.5, 2, 3, 5, 7},
                            {1, 1.2, 1.5, 2, 2.5, 3, 4, 5, 6, 7, 8, 9}}) {
    ticks.clear();
    for (int e = first; e <= last; ++e)
      for (double m : steps)
        if (within(m * std::pow(10, e))) ticks.push_back(m * std::pow(10, e));
    if (ticks.size() >= 3) break;
  }
  return ticks;
}

std::string path_of(const std::vector<std::pair<double, double>>& points) {
  std::string d;
  for (size_t i = 0; i < points.size(); ++i)
    d += (i ? " L" : "M") + px(points[i].first) + " " + px(points[i].second);
  return d;
}

const char* palette_colour(size_t i) {
  static const std::array<const char*, 8> colours = {"#1f6fb4", "#d4442a", "#2a9d3c", "#8e5bc2",
                                                     "#e08a00", "#1aa3b8", "#8c564b", "#d35fb7"};
  return colours[i % colours.size()];
}

line_style series_style(size_t i) {
  static const std::array<const char*, 4> dashes = {"", "7 3", "2 2", "8 3 2 3"};
  const size_t round = i / 8;
  return {palette_colour(i),
          round < dashes.size() ? std::string(dashes[round]) : std::to_string(2 * round) + " 2"};
}

std::string stroke_of(const line_style& s) {
  return " stroke=\"" + std::string(s.colour) + "\"" +
         (s.dashes.empty() ? "" : " stroke-dasharray=\"" + s.dashes + "\"");
}

std::string line_swatch(const line_style& s) {
  return "<svg class=\"key-line\" width=\"26\" height=\"10\" aria-hidden=\"true\"><line x1=\"1\" "
         "y1=\"5\" x2=\"25\" y2=\"5\" stroke-width=\"2.5\"" +
         stroke_of(s) + "/></svg>";
}

std::string px(double v) {
  char text[32];
  std::snprintf(text, sizeof text, "%.1f", v);
  return text;
}
