// The reports in the known-answer rows are what the reference model gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <map>
#include <string>
#include <thread>
#include <vector>

#include "case_table.h"
#include "reference_counting.h"

namespace {

// n -> expected standard output of the rows named stackflip/report/n, read
// with the runner's own parser of the case format.
std::map<int, std::string> report_rows() {
  std::vector<known_answer_case> cases;
  std::string error;
  // An ASSERT cannot be used in a function that returns a value, so after a failed read the
  // callers go on with whatever cases holds.
  EXPECT_TRUE(read_case_file(CASES_FILE, cases, error)) << error;
  const std::string report_case = "stackflip/report/";
  std::map<int, std::string> rows;
  // The text after the prefix becomes the map key, so stackflip/report/12 lands under 12; of two
  // rows for one length the later one stays.
  for (const known_answer_case& c : cases)
    if (c.name.rfind(report_case, 0) == 0)
      rows[std::stoi(c.name.substr(report_case.size()))] = c.expected_stdout;
  return rows;
}

// One thread per top digit, each writing its own element of shares; the vector has its full size
// before the first thread starts, so no element moves. For n = 12 that is 12 threads of 11! =
// 39916800 permutations.
std::string model_report(int32_t n) {
  std::vector<reference::totals> shares(n);
  std::vector<std::thread> threads;
  for (int32_t d = 0; d < n; ++d)
    threads.emplace_back([&shares, n, d] { shares[d] = reference::over_top_digit(n, d); });
  int32_t checksum = 0, max_flips = 0;
  for (int32_t d = 0; d < n; ++d) {
    threads[d].join();
    checksum += shares[d].checksum;
    max_flips = std::max(max_flips, shares[d].max_flips);
  }
  char text[64];
  std::snprintf(text, sizeof text, "%d\nPfannkuchen(%d) = %d\n", checksum, n, max_flips);
  return text;
}

TEST(KnownAnswerRows, EveryLengthHasAReportRow) {
  const auto rows = report_rows();
  for (int n = 3; n <= 12; ++n)
    EXPECT_EQ(rows.count(n), 1u) << n;
}

TEST(KnownAnswerRows, ReportsUpToElevenAreTheModels) {
  const auto rows = report_rows();
  for (const auto& [n, out] : rows) {
    if (n == 12) continue;
    EXPECT_EQ(out, model_report(n)) << "stackflip " << n;
  }
}

TEST(KnownAnswerRows, ReportForTwelveIsTheModels) {
  const auto rows = report_rows();
  ASSERT_EQ(rows.count(12), 1u);
  EXPECT_EQ(rows.at(12), model_report(12));
}

}  // namespace
