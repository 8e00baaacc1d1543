/*
 * Turns the outcomes of a run into its summary figures. Rows with a usable slowdown go into one
 * geometric mean, and those that also belong to a series are grouped by it and fitted with
 * straight lines of CPU time against work. Each figure is a function of a repeat number, which
 * with_spread calls with -1 for the medians and then once for each repeat to find the low and
 * high.
 */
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
  // For x = 1, 2, 3 and y = 3, 5, 7 the means are 2 and 5, sxx is 2 and sxy is 4, so the slope is
  // 2 and the intercept 1.
  const size_t n = x.size();
  if (n < 2) return std::nullopt;
  double mx = 0, my = 0;
  for (size_t i = 0; i < n; ++i) {
    mx += x[i] / n;
    my += y[i] / n;
  }
  double sxx = 0, sxy = 0;
  for (size_t i = 0; i < n; ++i) {
    sxx += (x[i] - mx) * (x[i] - mx);
    sxy += (x[i] - mx) * (y[i] - my);
  }
  // When all x are equal sxx is 0, and the slope would be a division by zero.
  if (sxx <= 0) return std::nullopt;
  const double slope = sxy / sxx;
  return std::pair{my - slope * mx, slope};
}

// One sample of a row: the median (repeat < 0) or one repeat's.
double sample(const std::vector<double>& samples, double median, int repeat) {
  // Rows can hold fewer samples than the longest one, since run_case stops at the first repeat
  // that does not pass; the median stands in for those missing.
  if (repeat < 0) return median;
  return static_cast<size_t>(repeat) < samples.size() ? samples[repeat] : median;
}

struct series_fit {
  double startup = 0;
  std::optional<double> steady;
};

// The start-up is the intercept of the tool's own line, in seconds, with nothing taken off for the
// native one. The steady slowdown is the ratio of the slopes, so a fixed cost per run drops out;
// it stays empty when the native slope is not positive.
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
  if (n->second > 0) f.steady = t->second / n->second;
  return f;
}

std::optional<double> geometric_mean(const std::vector<case_outcome>& outcomes, int repeat) {
  double log_sum = 0;
  int n = 0;
  for (const auto& o : outcomes) {
    if (!has_slowdown(o)) continue;
    double tool = sample(o.cpu_samples, o.cpu_seconds, repeat);
    double native = sample(o.native_cpu_samples, o.native_cpu_seconds, repeat);
    // A single sample may be 0 though the medians are not, and the logarithm needs a positive
    // ratio.
    if (tool <= 0 || native <= 0) continue;
    log_sum += std::log(repeat < 0 ? o.slowdown : tool / native);
    ++n;
  }
  if (n == 0) return std::nullopt;
  // Slowdowns of 2 and 8 give 4 here, where an arithmetic mean would give 5.
  return std::exp(log_sum / n);
}

// The figure over the medians, with its spread over the repeats.
template <typename Figure>
std::optional<spread_figure> with_spread(int repeats, Figure figure) {
  std::optional<double> value = figure(-1);
  if (!value) return std::nullopt;
  spread_figure f{*value, *value, *value};
  bool any = false;
  for (int r = 0; r < repeats; ++r) {
    std::optional<double> v = figure(r);
    if (!v) continue;
    // The first repeat with a figure replaces both bounds, so the range is that of the repeats
    // alone and need not contain the value over the medians. With no such repeat both bounds stay
    // at the value.
    f.low = any ? std::min(f.low, *v) : *v;
    f.high = any ? std::max(f.high, *v) : *v;
    any = true;
  }
  return f;
}

}  // namespace

// The name up to its last slash, so a/b/100 is in series a/b. Empty, meaning no series, for
// negative work or a name without a slash.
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
    // The map sorts by name, so order remembers the series as they first appear in the table.
    if (members[series].empty()) order.push_back(series);
    // These pointers stay good because outcomes is not changed while the figures are made.
    members[series].push_back(&o);
  }
  const int r = static_cast<int>(repeats);
  figures.geometric_mean_slowdown =
      with_spread(r, [&](int repeat) { return geometric_mean(outcomes, repeat); });
  for (const auto& name : order) {
    const auto& rows = members[name];
    fitted_series s;
    s.series = name;
    s.rows = static_cast<int>(rows.size());
    s.startup_seconds = with_spread(r, [&](int repeat) -> std::optional<double> {
      auto f = fit_series(rows, repeat);
      if (!f) return std::nullopt;
      return f->startup;
    });
    s.steady_state_slowdown = with_spread(r, [&](int repeat) -> std::optional<double> {
      auto f = fit_series(rows, repeat);
      if (!f) return std::nullopt;
      return f->steady;
    });
    figures.series.push_back(s);
  }
  return figures;
}
