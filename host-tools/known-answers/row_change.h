// When a row got worse or better from one report to a later one: the rule
// of `known-answers compare`, kept here once for everything that shows it.
#pragma once

#include <string>

// `before` and `now` are the row's result words in the older and the newer
// report; an empty word means the row is not in that report. A row that
// passed (PASS, or XPASS though listed) is worse unless it passes still; one that failed as expected
// (XFAIL) or passed only on a retry (FLAKYPASS) is worse when it fails
// (otherwise), times out or no longer runs; a row that is gone is worse
// whatever it was. A new row is never worse.
bool row_got_worse(const std::string& before, const std::string& now);

// A row that failed (FAIL, or XFAIL) is better when it passes (PASS,
// XPASS); a FAIL row also when it passes on a retry (FLAKYPASS).
bool row_got_better(const std::string& before, const std::string& now);
