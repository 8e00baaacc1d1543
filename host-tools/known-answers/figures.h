// The run's speed figures under a tool, taken only over rows that did
// their work on both sides: they passed under the tool and natively.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <vector>

#include "results.h"

// A figure with its spread over the repeats, which always holds it.
struct spread_figure {
  double value = 0;
  double low = 0, high = 0;
};

// A series: the rows of one program that differ only in their work (`work
// N`), named by the case name up to its last '/'. A straight line fitted to
// their CPU times against the work gives, under the tool, the cost of a run
// that does no work (start-up and translation, its intercept) and, against
// the same line natively, the slowdown of each further unit of work (the
// ratio of the slopes). A series needs two rows that passed; an intercept
// below zero is no start-up time and is not given.
struct fitted_series {
  std::string series;
  int rows = 0;
  std::optional<spread_figure> startup_seconds;
  std::optional<spread_figure> steady_state_slowdown;
};

struct run_figures {
  int rows = 0;  // rows with a slowdown
  std::optional<spread_figure> geometric_mean_slowdown;
  std::vector<fitted_series> series;  // in table order of their first row
};

// "orbitsim/steps" for a row "orbitsim/steps/1000" with a work directive;
// empty without one.
std::string series_of(const case_outcome& o);

run_figures figures_of(const std::vector<case_outcome>& outcomes);
