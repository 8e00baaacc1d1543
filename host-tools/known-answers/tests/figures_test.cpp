// The run's figures always lie within their own spread, whatever the
// repeats did: a figure outside its range would be a figure nobody can
// trust.
#include "figures.h"

#include <algorithm>
#include <gtest/gtest.h>

namespace {

// A finished row under the tool and natively, one CPU time per repeat.
case_outcome row(const std::string& name, long work, std::vector<double> tool,
                 std::vector<double> native) {
  case_outcome o;
  o.row.name = name;
  o.row.work = work;
  o.finished = true;
  o.compared = true;
  o.cpu_samples = tool;
  o.native_cpu_samples = native;
  auto median = [](std::vector<double> v) {
    std::sort(v.begin(), v.end());
    const size_t mid = v.size() / 2;
    return v.size() % 2 ? v[mid] : (v[mid - 1] + v[mid]) / 2;
  };
  o.cpu_seconds = median(tool);
  o.native_cpu_seconds = median(native);
  o.slowdown = o.cpu_seconds / o.native_cpu_seconds;
  o.slowdown_min = o.slowdown_max = tool[0] / native[0];
  for (size_t i = 0; i < tool.size(); ++i) {
    o.slowdown_min = std::min(o.slowdown_min, tool[i] / native[i]);
    o.slowdown_max = std::max(o.slowdown_max, tool[i] / native[i]);
  }
  return o;
}

void expect_within(const std::optional<spread_figure>& f, const char* what) {
  ASSERT_TRUE(f) << what;
  EXPECT_LE(f->low, f->value) << what;
  EXPECT_LE(f->value, f->high) << what;
}

// Each row fast in one repeat and slow in the other, the two rows out of
// step: every repeat's own mean is sqrt(3), the rows' medians give 2.
TEST(Figures, TheGeometricMeanLiesWithinItsSpread) {
  const std::vector<case_outcome> rows = {row("a/1", -1, {1, 3}, {1, 1}),
                                          row("b/1", -1, {3, 1}, {1, 1})};
  const run_figures f = figures_of(rows);
  EXPECT_EQ(f.rows, 2);
  expect_within(f.geometric_mean_slowdown, "geometric mean");
  EXPECT_DOUBLE_EQ(f.geometric_mean_slowdown->value, 2.0);  // that of the rows' slowdowns
  EXPECT_DOUBLE_EQ(f.geometric_mean_slowdown->low, 1.0);
  EXPECT_DOUBLE_EQ(f.geometric_mean_slowdown->high, 3.0);
}

TEST(Figures, TheFittedFiguresLieWithinTheirSpread) {
  // Three repeats whose fits disagree; the fit to the medians would not
  // be any repeat's.
  const std::vector<case_outcome> rows = {row("s/1", 1, {0.10, 0.30, 0.20}, {0.010, 0.012, 0.011}),
                                          row("s/2", 2, {0.35, 0.20, 0.50}, {0.020, 0.019, 0.024}),
                                          row("s/4", 4, {0.90, 0.70, 0.40}, {0.041, 0.040, 0.038})};
  const run_figures f = figures_of(rows);
  ASSERT_EQ(f.series.size(), 1u);
  EXPECT_EQ(f.series[0].series, "s");
  expect_within(f.series[0].startup_seconds, "start-up");
  expect_within(f.series[0].steady_state_slowdown, "steady state");
  expect_within(f.geometric_mean_slowdown, "geometric mean");
}

// A line through rows whose times fall below zero at no work says nothing
// of start-up: no figure, rather than a negative time.
TEST(Figures, AnInterceptBelowZeroIsNoStartUp) {
  const std::vector<case_outcome> rows = {row("s/1", 1, {0.10}, {0.010}),
                                          row("s/2", 2, {0.40}, {0.020})};
  const run_figures f = figures_of(rows);
  ASSERT_EQ(f.series.size(), 1u);
  EXPECT_FALSE(f.series[0].startup_seconds);
  ASSERT_TRUE(f.series[0].steady_state_slowdown);
  EXPECT_DOUBLE_EQ(f.series[0].steady_state_slowdown->value, 30.0);
}

// Only rows with a slowdown (that passed on both sides) make a series, and
// it takes two of them.
TEST(Figures, ASeriesNeedsTwoRowsThatPassed) {
  std::vector<case_outcome> rows = {row("s/1", 1, {0.10}, {0.010}), row("s/2", 2, {0.40}, {0.020})};
  rows[1].slowdown = 0;  // did no work: XFAIL, FLAKYPASS, or failed natively
  const run_figures f = figures_of(rows);
  EXPECT_EQ(f.rows, 1);
  EXPECT_TRUE(f.series.empty());
}

}  // namespace
