// The runner split over the machines of a CI matrix, as each engine starts it.
#include "runner_fixture.h"

namespace {

// Every shard engine's protocol played as the engine sets it, on a small
// table run natively: the shards merged give the unsharded run row for row
// (name, result, detail), and the whole run's status.
TEST_F(RunnerTest, ShardsUnderEveryEngineMergeIntoTheUnshardedRun) {
  // Whatever this test inherits is cleared: an empty value is unset.
  const std::vector<std::string> cleared = {
      "TEST_TOTAL_SHARDS=", "TEST_SHARD_INDEX=",   "TEST_SHARD_STATUS_FILE=",
      "XML_OUTPUT_FILE=",   "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=",
      "CI_NODE_TOTAL=",     "CI_NODE_INDEX=",      "JOB_COMPLETION_INDEX="};
  // Takes its list by value and adds an empty setting for each name the caller leaves out, so
  // with({}) yields nine. The prefix test is anchored at position 0: GTEST_TOTAL_SHARDS=2 contains
  // TEST_TOTAL_SHARDS= but does not count as setting it.
  auto with = [&](std::vector<std::string> set) {
    for (const auto& c : cleared)
      if (std::none_of(set.begin(), set.end(), [&](const auto& s) { return s.rfind(c, 0) == 0; }))
        set.push_back(c);
    return set;
  };
  // The whole run and the shards below share these arguments, because merge refuses parts that ran
  // different tables.
  const std::vector<std::string> table = {"--bin-dir", bin, mixed, "@FIX@/series.cases", caps};
  auto args = [&](const std::string& json, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--json", json};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), table.begin(), table.end());
    return a;
  };
  // Parsing without exceptions turns a missing or broken report into no rows, so the comparison
  // fails instead of the test being aborted by a throw. Times are left out, as they differ between
  // runs.
  auto rows_of = [&](const std::string& json) {
    std::vector<std::string> rows;
    auto report = nlohmann::json::parse(read_file(json), nullptr, false);
    if (!report.is_object()) return rows;
    for (const auto& c : report["cases"])
      rows.push_back(c["name"].get<std::string>() + " " + c["result"].get<std::string>() + " " +
                     c["detail"].get<std::string>());
    return rows;
  };
  const std::string whole = dir + "/whole.json";
  // Kept as the yardstick: each engine's merge must end with this same status.
  const int whole_status = exit_status(run(args(whole), with({})));
  ASSERT_EQ(whole_status, 1);  // the mixed table fails
  const std::vector<std::string> expected = rows_of(whole);
  // Seven rows of the mixed table, three of the series and five of the capabilities. A fixed count
  // also keeps two empty reports from passing as equal.
  ASSERT_EQ(expected.size(), 15u);

  struct engine {
    // The name serves three times: in the "from" part of the shard line, in the file names and in
    // the failure messages.
    const char* name;
    int count;
    std::function<std::vector<std::string>(int)> env;  // for 0-based shard k
    std::function<std::vector<std::string>(int)> options;
  };
  const std::string status_file = dir + "/bazel-status";
  const engine engines[] = {
      {"--shard", 4, [](int) { return std::vector<std::string>{}; },
       [](int k) {
         // This option counts from 1, so k = 0 asks for 1/4.
         return std::vector<std::string>{"--shard", std::to_string(k + 1) + "/4"};
       }},
      {"TEST_TOTAL_SHARDS", 3,
       [&](int k) {
         // The index counts from 0 here, so index 0 of 3 must be announced as shard 1/3. The
         // status file and the XML file get a name per shard, or the shards would overwrite each
         // other's.
         return std::vector<std::string>{
             "TEST_TOTAL_SHARDS=3", "TEST_SHARD_INDEX=" + std::to_string(k),
             "TEST_SHARD_STATUS_FILE=" + status_file + std::to_string(k),
             "XML_OUTPUT_FILE=" + dir + "/bazel" + std::to_string(k) + ".xml"};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"GTEST_TOTAL_SHARDS", 2,
       [](int k) {
         return std::vector<std::string>{"GTEST_TOTAL_SHARDS=2",
                                         "GTEST_SHARD_INDEX=" + std::to_string(k)};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"CI_NODE_TOTAL", 4,
       [](int k) {
         // Unlike the other variables here, this index counts from 1: k = 0 sets CI_NODE_INDEX=1.
         return std::vector<std::string>{"CI_NODE_TOTAL=4",
                                         "CI_NODE_INDEX=" + std::to_string(k + 1)};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"JOB_COMPLETION_INDEX", 3,
       [](int k) { return std::vector<std::string>{"JOB_COMPLETION_INDEX=" + std::to_string(k)}; },
       [](int) {
         // The variable carries an index but no total, so the count has to come from an option.
         return std::vector<std::string>{"--shard-count", "3"};
       }},
  };
  for (const auto& e : engines) {
    std::vector<std::string> merge = {"merge"};
    for (int k = 0; k < e.count; ++k) {
      const std::string part = dir + "/" + e.name + std::to_string(k) + ".json";
      // The shard's own exit status is not compared, since it depends on which rows the shard
      // drew.
      process_result r = run(args(part, e.options(k)), with(e.env(k)));
      EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^shard " + std::to_string(k + 1) + "/" +
                                                        std::to_string(e.count) + " \\(from " +
                                                        e.name + "\\): "))
          << e.name << "\n"
          << r.stdout_bytes << r.stderr_bytes;
      merge.push_back(part);
    }
    const std::string all = dir + "/" + e.name + "-all.json", xml = dir + "/" + e.name + ".xml";
    merge.insert(merge.end(), {"--json", all, "--junit", xml});
    process_result merged = run(merge, with({}));
    EXPECT_EQ(exit_status(merged), whole_status)
        << e.name << merged.stdout_bytes << merged.stderr_bytes;
    // Vectors compare in order, so the merge must also put the rows back into the table's order.
    EXPECT_EQ(rows_of(all), expected) << e.name;
    EXPECT_NE(read_file(xml).find("tests=\"15\""), std::string::npos) << e.name;
  }
  // The XML files come from XML_OUTPUT_FILE alone, as these shards were given no --junit.
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::filesystem::exists(status_file + std::to_string(k)));
    EXPECT_NE(read_file(dir + "/bazel" + std::to_string(k) + ".xml").find("<testcase "),
              std::string::npos);
  }

  // What merge refuses: a missing shard, a shard twice, another table.
  const std::string one = dir + "/--shard0.json", two = dir + "/--shard1.json";
  // Shards 3 and 4 are both absent; the line looked for names the first of them.
  process_result missing = run({"merge", one, two, "--json", dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(missing), 2);
  EXPECT_TRUE(has_line_matching(missing.stderr_bytes, "shard 3 of 4 is missing$"))
      << missing.stderr_bytes;
  process_result twice = run({"merge", one, one, "--json", dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(twice), 2);
  EXPECT_TRUE(has_line_matching(twice.stderr_bytes, "shard 1 is given twice"))
      << twice.stderr_bytes;
  const std::string other = dir + "/other.json";
  // Shard 2/2 fits the other engine's shard 1/2 in number and count, so only the table, here mixed
  // alone, can be the ground for the refusal.
  run({"--json", other, "--shard", "2/2", "--bin-dir", bin, mixed}, with({}));
  process_result differ =
      run({"merge", dir + "/GTEST_TOTAL_SHARDS0.json", other, "--json", dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(differ), 2);
  EXPECT_TRUE(has_line_matching(differ.stderr_bytes, "ran another table")) << differ.stderr_bytes;
}

// A shard whose rows are all skipped (heavy under a wrapper) exits 0 and
// says so.
TEST_F(RunnerTest, AShardWithNothingToRunSaysSo) {
  // Of two rows of equal cost, the first goes to shard 1, the heavy one to 2.
  process_result r = run({"--shard", "2/2", "--bin-dir", bin, "--filter", "heavy", "--filter",
                          "fixture/pass", mixed, "--", "env"},
                         {"TEST_TOTAL_SHARDS=", "GTEST_TOTAL_SHARDS=", "CI_NODE_TOTAL="});
  // An unsharded run in which nothing runs exits 1; a shard may be left without work by the split,
  // so it must not fail the matrix.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^shard 2/2 has nothing to run here"))
      << r.stdout_bytes;
}

// A count set without its index shards nothing: it is said, and the whole
// table runs.
TEST_F(RunnerTest, AHalfSetShardEnvironmentIsSaidAndTheWholeTableRuns) {
  // The empty index counts as unset. The other engines' variables are cleared so that none of them
  // can shard the run instead.
  process_result r =
      run({"--bin-dir", bin, mixed},
          {"TEST_TOTAL_SHARDS=3",
           "TEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "CI_NODE_TOTAL=", "JOB_COMPLETION_INDEX="});
  // One wording is expected on both streams, behind a different prefix on each.
  const std::string said =
      "TEST_TOTAL_SHARDS=3 is set without TEST_SHARD_INDEX: the whole table runs";
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^note: " + said + "$")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: " + said + "$")) << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^3 passed, 2 failed, 0 unsupported, 0 skipped, 2 unresolved$"))
      << r.stdout_bytes;
  EXPECT_FALSE(has_line_matching(r.stdout_bytes, "^shard ")) << r.stdout_bytes;
}

}  // namespace
