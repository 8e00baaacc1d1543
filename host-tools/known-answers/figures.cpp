#include "figures.h"

#include <algorithm>
#include <cmath>
#include <map>

namespace {

bool has_slowdown(const case_outcome& o) {
  return o.finished && o.slowdown > 0;
}

// Least squares line through (x, y): intercept and slope; nullopt with
// fewer than two distinct x.
std::optional<std::pair<double, double>> fit_line(const std::vector<double>& x,
                                                  const std::vector<double>& y) {
  const size_t n = x.size();
  if (n < 2) return std::nullopt;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i] / static_cast<double>(n);
    my += y[i] / static_cast<double>(n);
  }
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  if (sxx <= 0) return std::nullopt;
  const double slope = sxy / sxx;
  return std::pair{my - slope * mx, slope};
}

// One sample of a row: the median (repeat < 0) or one repeat's.
double sample(const std::vector<double>& samples, double median, int repeat) {
  if (repeat < 0) return median;
  return static_cast<size_t>(repeat) < samples.size() ? samples[repeat] : median;
}

struct series_fit {
  double startup = 0;
  std::optional<double> steady;
};

std::optional<series_fit> fit_series(const std::vector<const case_outcome*>& rows, int repeat) {
  std::vector<double> work, tool, native;
  for (const auto* o : rows) {
    work.push_back(static_cast<double>(o->row.work));
    tool.push_back(sample(o->cpu_samples, o->cpu_seconds, repeat));
    native.push_back(sample(o->native_cpu_samples, o->native_cpu_seconds, repeat));
  }
  auto t = fit_line(work, tool), n = fit_line(work, native);
  if (!t || !n) return std::nullopt;
  series_fit f;
  f.startup = t->first;
  // Work that costs nothing, or less the more there is of it, is noise.
  if (n->second > 0 && t->second > 0) f.steady = t->second / n->second;
  return f;
}

// A fitted figure: the median of the same figure fitted to each repeat on
// its own, with the least and greatest of those as its spread, so that the
// figure never lies outside its spread. Without repeats, the fit to the
// rows' medians.
template <typename Figure>
std::optional<spread_figure> with_spread(int repeats, Figure figure) {
  std::vector<double> each;
  for (int r = 0; r < repeats; ++r)
    if (std::optional<double> v = figure(r)) each.push_back(*v);
  if (each.empty()) {
    std::optional<double> value = figure(-1);
    if (!value) return std::nullopt;
    return spread_figure{*value, *value, *value};
  }
  std::sort(each.begin(), each.end());
  const size_t mid = each.size() / 2;
  const double median = each.size() % 2 ? each[mid] : (each[mid - 1] + each[mid]) / 2;
  return spread_figure{median, each.front(), each.back()};
}

// The geometric mean of the rows' slowdowns (each the tool's median CPU
// time over the native median), with the geometric means of the rows'
// least and greatest repeat slowdowns as its spread. A row's slowdown lies
// within its repeats' range, so the mean lies within this spread.
std::optional<spread_figure> geometric_mean_with_spread(const std::vector<case_outcome>& outcomes) {
  double log_value = 0, log_low = 0, log_high = 0;
  int n = 0;
  for (const auto& o : outcomes) {
    if (!has_slowdown(o)) continue;
    log_value += std::log(o.slowdown);
    log_low += std::log(o.slowdown_min > 0 ? o.slowdown_min : o.slowdown);
    log_high += std::log(o.slowdown_max > 0 ? o.slowdown_max : o.slowdown);
    ++n;
  }
  if (n == 0) return std::nullopt;
  return spread_figure{std::exp(log_value / n), std::exp(log_low / n), std::exp(log_high / n)};
}

}  // namespace

std::string series_of(const case_outcome& o) {
  const size_t slash = o.row.name.rfind('/');
  if (o.row.work < 0 || slash == std::string::npos) return "";
  return o.row.name.substr(0, slash);
}

run_figures figures_of(const std::vector<case_outcome>& outcomes) {
  run_figures figures;
  size_t repeats = 0;
  std::vector<std::string> order;
  std::map<std::string, std::vector<const case_outcome*>> members;
  for (const auto& o : outcomes) {
    if (!has_slowdown(o)) continue;
    ++figures.rows;
    repeats = std::max({repeats, o.cpu_samples.size(), o.native_cpu_samples.size()});
    const std::string series = series_of(o);
    if (series.empty()) continue;
    if (members[series].empty()) order.push_back(series);
    members[series].push_back(&o);
  }
  const int r = static_cast<int>(repeats);
  figures.geometric_mean_slowdown = geometric_mean_with_spread(outcomes);
  for (const auto& name : order) {
    const auto& rows = members[name];
    if (rows.size() < 2) continue;  // one row is a point, not a line
    fitted_series s;
    s.series = name;
    s.rows = static_cast<int>(rows.size());
    s.startup_seconds = with_spread(r, [&](int repeat) -> std::optional<double> {
      auto f = fit_series(rows, repeat);
      if (!f) return std::nullopt;
      return f->startup;
    });
    // Below zero the line says nothing about start-up (it lies under the
    // resolution of the times); a repeat that fell below zero counts as none.
    if (s.startup_seconds && s.startup_seconds->value < 0) s.startup_seconds.reset();
    if (s.startup_seconds) s.startup_seconds->low = std::max(0.0, s.startup_seconds->low);
    s.steady_state_slowdown = with_spread(r, [&](int repeat) -> std::optional<double> {
      auto f = fit_series(rows, repeat);
      if (!f) return std::nullopt;
      return f->steady;
    });
    figures.series.push_back(s);
  }
  return figures;
}
