// The runner as a whole: its table, closing line, JSON and exit status.
#include "process.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <map>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/wait.h>

namespace {

const std::string runner = KNOWN_ANSWERS_BINARY;
const std::string fixtures = FIXTURE_DIR;

// The extra arguments come last, so a test can end them with "--" and a wrapper command.
process_result run_runner(std::vector<std::string> extra) {
  std::vector<std::string> argv{runner, "--bin-dir", fixtures + "/bin"};
  argv.insert(argv.end(), extra.begin(), extra.end());
  return run_process(argv, "", 60);
}

// A run ended by a signal gives -1, which no exit status can equal, so a crash never passes for
// the 0, 1 or 2 a test expects.
int exit_status(const process_result& r) {
  return WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
}

// The match is partial and made line by line, so a pattern needs its own ^ and $ to pin the start
// or end of a row.
bool has_line_matching(const std::string& text, const std::string& pattern) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (testing::internal::RE::PartialMatch(line, testing::internal::RE(pattern))) return true;
  return false;
}

// The fixture table has five rows, and the closing line must account for them all: 3 + 1 + 1.
TEST(Runner, PrintsOneRowPerCaseAndFailsWhenACaseFails) {
  process_result r = run_runner({fixtures + "/mixed.cases"});
  ASSERT_TRUE(r.started);
  EXPECT_EQ(exit_status(r), 1);
  const std::string& out = r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(out, "^fixture/pass +PASS +[0-9.]+ s")) << out;
  EXPECT_TRUE(has_line_matching(out, "^fixture/fail-byte +FAIL .*stdout differs at byte 7")) << out;
  EXPECT_TRUE(has_line_matching(out, "^fixture/missing-program +NOT RUN +no program ")) << out;
  EXPECT_TRUE(has_line_matching(out, "^fixture/heavy +PASS")) << out;
  EXPECT_TRUE(has_line_matching(out, "^fixture/env +PASS")) << out;
  EXPECT_TRUE(has_line_matching(out, "^3 passed, 1 failed, 1 skipped$")) << out;
}

TEST(Runner, SkipsTaggedCasesWithTheReasonAndStrictCountsThemAsFailures) {
  // The filter leaves one row, so the skip alone decides the closing line and the status: without
  // --strict it is no failure.
  process_result lax = run_runner({"--filter", "heavy", "--skip-tag", "heavy=too slow here",
                                   fixtures + "/mixed.cases"});
  EXPECT_EQ(exit_status(lax), 0);
  EXPECT_TRUE(has_line_matching(lax.stdout_bytes, "^fixture/heavy +NOT RUN +tag heavy: too slow here"))
      << lax.stdout_bytes;
  EXPECT_TRUE(has_line_matching(lax.stdout_bytes, "^0 passed, 0 failed, 1 skipped$"));

  // The one selected row has no program to run and nothing fails outright, so status 1 can come
  // only from --strict.
  process_result strict = run_runner({"--strict", "--filter", "missing", fixtures + "/mixed.cases"});
  EXPECT_EQ(exit_status(strict), 1);
}

TEST(Runner, PutsTheWrapperInFrontAndReportsAMissingWrapper) {
  // env is a wrapper that runs its arguments unchanged.
  process_result wrapped = run_runner({"--filter", "pass", fixtures + "/mixed.cases", "--", "env"});
  EXPECT_EQ(exit_status(wrapped), 0) << wrapped.stdout_bytes;
  EXPECT_TRUE(has_line_matching(wrapped.stdout_bytes, "^wrapper: env$"));

  // The -x belongs to the wrapper, and the reason must name the program without it.
  process_result missing = run_runner(
      {"--filter", "pass", fixtures + "/mixed.cases", "--", "no-such-wrapper", "-x"});
  EXPECT_TRUE(has_line_matching(missing.stdout_bytes,
                                "^fixture/pass +NOT RUN +wrapper no-such-wrapper not installed"))
      << missing.stdout_bytes;
}

TEST(Runner, WritesTheSameResultsAsJson) {
  // mkdtemp writes the final name over the X's, so this must be a writable array. The space also
  // checks that --json takes such a path.
  char folder[] = "/tmp/known-answers json XXXXXX";
  ASSERT_NE(mkdtemp(folder), nullptr);
  const std::string json = std::string(folder) + "/report.json";
  run_runner({"--json", json, fixtures + "/mixed.cases"});
  std::ifstream in(json);
  // With exceptions turned off, a missing or malformed report parses to a discarded value, which
  // the is_object check below turns into an ordinary test failure.
  auto report = nlohmann::json::parse(in, nullptr, false);
  // The report is already in memory, and removing the folder before the assertions means a failing
  // one cannot leave it behind.
  std::filesystem::remove_all(folder);
  ASSERT_TRUE(report.is_object());
  std::map<std::string, std::string> results;
  for (const auto& c : report["cases"]) results[c["name"]] = c["result"];
  // Comparing whole maps also catches a row that is missing or unexpected.
  EXPECT_EQ(results, (std::map<std::string, std::string>{{"fixture/pass", "pass"},
                                                         {"fixture/fail-byte", "fail"},
                                                         {"fixture/missing-program", "not run"},
                                                         {"fixture/heavy", "pass"},
                                                         {"fixture/env", "pass"}}));
  EXPECT_EQ(report["passed"], 3);
  EXPECT_EQ(report["failed"], 1);
  EXPECT_EQ(report["not_run"], 1);
}

TEST(Runner, RejectsABadCommandLineOrTable) {
  // Status 2 keeps a run that could not begin apart from status 1, a run with failures. Here no
  // table is named.
  EXPECT_EQ(exit_status(run_runner({})), 2);
  EXPECT_EQ(exit_status(run_runner({"--jobs", "0", fixtures + "/mixed.cases"})), 2);
  process_result bad = run_runner({fixtures + "/no-such.cases"});
  EXPECT_EQ(exit_status(bad), 2);
  EXPECT_NE(bad.stderr_bytes.find("no-such.cases: cannot open"), std::string::npos);
}

}  // namespace
