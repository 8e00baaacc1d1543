// The reports in the known-answer rows are what the reference model gives.
#include <gtest/gtest.h>

#include <cstdio>
#include <fstream>
#include <map>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "reference_model.h"

namespace {

// Decodes the double-quoted word that starts at text[0].
bool unquote(const std::string &text, std::string &word) {
  if (text.size() < 2 || text.front() != '"' || text.back() != '"') return false;
  word.clear();
  for (size_t i = 1; i + 1 < text.size(); ++i) {
    if (text[i] != '\\') {
      word += text[i];
      continue;
    }
    switch (text[++i]) {
      case 'n': word += '\n'; break;
      case 't': word += '\t'; break;
      case '\\': word += '\\'; break;
      case '"': word += '"'; break;
      default: return false;
    }
  }
  return true;
}

// n -> expected standard output of the rows named stackflip/report/n.
std::map<int, std::string> report_rows() {
  std::ifstream file(CASES_FILE);
  std::map<int, std::string> rows;
  std::string line, out;
  int n = 0;
  auto finish = [&] {
    if (n != 0) rows[n] = out;
    n = 0;
    out.clear();
  };
  while (std::getline(file, line)) {
    const std::string report_case = "case stackflip/report/";
    if (line.rfind("case ", 0) == 0) {
      finish();
      if (line.rfind(report_case, 0) == 0) n = std::stoi(line.substr(report_case.size()));
    } else if (line.rfind("stdout ", 0) == 0) {
      std::string word;
      EXPECT_TRUE(unquote(line.substr(7), word)) << line;
      out += word;
    }
  }
  finish();
  return rows;
}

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
  for (int n = 3; n <= 12; ++n) EXPECT_EQ(rows.count(n), 1u) << n;
}

TEST(KnownAnswerRows, ReportsUpToElevenAreTheModels) {
  const auto rows = report_rows();
  for (const auto &[n, out] : rows) {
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
