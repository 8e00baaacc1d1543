/*
 * Judges a change between two result words by fixed rules, with one function for each direction. A
 * change that neither accepts is neither worse nor better, such as FAIL to TIMEOUT or FLAKYPASS to
 * PASS.
 */
#include "row_change.h"

#include <algorithm>
#include <array>

bool row_got_worse(const std::string& before, const std::string& now) {
  // This comes before the test of `now`, so a row in neither report is not worse.
  if (before.empty()) return false;
  if (now.empty()) return true;
  if (before == "PASS") return now != "PASS";
  // A listed row that passed has been fixed: failing again is worse.
  if (before == "XPASS") return now != "PASS" && now != "XPASS";
  static const std::array<const char*, 5> worse_than_known = {"FAIL", "UNSUPPORTED", "UNRESOLVED",
                                                              "TIMEOUT", "SKIPPED"};
  return (before == "XFAIL" || before == "FLAKYPASS") &&
         std::find(worse_than_known.begin(), worse_than_known.end(), now) != worse_than_known.end();
}

bool row_got_better(const std::string& before, const std::string& now) {
  return ((before == "FAIL" || before == "XFAIL") && (now == "PASS" || now == "XPASS")) ||
         (before == "FAIL" && now == "FLAKYPASS");
}
