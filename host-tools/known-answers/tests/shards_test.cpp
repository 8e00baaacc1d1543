// The split of the table over shards, as a property over many tables.
#include "shards.h"

#include <algorithm>
#include <cstdlib>
#include <gtest/gtest.h>
#include <numeric>
#include <random>

namespace {

// Every row in exactly one shard; the same input, the same split; the
// selected rows balanced so that no shard carries more than the least
// loaded one plus the dearest row.
TEST(Shards, EveryRowIsInExactlyOneShardAndTheSplitIsBalanced) {
  std::mt19937 random(20);
  for (int table = 0; table < 500; ++table) {
    const size_t rows = random() % 60;
    const int count = 1 + static_cast<int>(random() % 9);
    std::vector<double> costs(rows);
    std::vector<bool> selected(rows);
    for (size_t i = 0; i < rows; ++i) {
      costs[i] = (random() % 4 == 0) ? 300 : (random() % 1000) / 100.0;
      selected[i] = random() % 5 != 0;
    }
    const std::vector<int> shard = split_rows(costs, selected, count);
    ASSERT_EQ(shard.size(), rows);
    EXPECT_EQ(split_rows(costs, selected, count), shard);
    std::vector<double> load(count, 0);
    std::vector<int> unselected(count, 0);
    double dearest = 0;
    for (size_t i = 0; i < rows; ++i) {
      ASSERT_GE(shard[i], 0);
      ASSERT_LT(shard[i], count);
      if (selected[i]) {
        load[shard[i]] += costs[i];
        dearest = std::max(dearest, costs[i]);
      } else {
        ++unselected[shard[i]];
      }
    }
    EXPECT_LE(*std::max_element(load.begin(), load.end()),
              *std::min_element(load.begin(), load.end()) + dearest + 1e-9)
        << "table " << table;
    EXPECT_LE(*std::max_element(unselected.begin(), unselected.end()) -
                  *std::min_element(unselected.begin(), unselected.end()),
              1);
  }
}

// The engines' variables, cleared before each case and set as the engine
// sets them; --shard wins over any of them.
TEST(Shards, EachEngineNamesItsShard) {
  const char* const variables[] = {"TEST_TOTAL_SHARDS",   "TEST_SHARD_INDEX", "GTEST_TOTAL_SHARDS",
                                   "GTEST_SHARD_INDEX",   "CI_NODE_TOTAL",    "CI_NODE_INDEX",
                                   "JOB_COMPLETION_INDEX"};
  struct engine_case {
    std::vector<std::pair<const char*, const char*>> set;
    int shard_count_option;
    bool ok;
    int index, count;
    const char* from;
  } cases[] = {
      {{}, 0, true, 0, 0, ""},
      {{{"TEST_TOTAL_SHARDS", "4"}, {"TEST_SHARD_INDEX", "0"}}, 0, true, 1, 4, "TEST_TOTAL_SHARDS"},
      {{{"GTEST_TOTAL_SHARDS", "3"}, {"GTEST_SHARD_INDEX", "2"}},
       0,
       true,
       3,
       3,
       "GTEST_TOTAL_SHARDS"},
      {{{"CI_NODE_TOTAL", "5"}, {"CI_NODE_INDEX", "5"}}, 0, true, 5, 5, "CI_NODE_TOTAL"},
      {{{"CI_NODE_TOTAL", "5"}, {"CI_NODE_INDEX", "0"}}, 0, false, 0, 0, ""},
      {{{"CI_NODE_TOTAL", "1"}}, 0, true, 0, 0, ""},  // GitLab without parallel:
      {{{"JOB_COMPLETION_INDEX", "1"}}, 4, true, 2, 4, "JOB_COMPLETION_INDEX"},
      {{{"JOB_COMPLETION_INDEX", "4"}}, 4, false, 0, 0, ""},
      {{{"JOB_COMPLETION_INDEX", "1"}}, 0, true, 0, 0, ""},  // not asked to shard
      {{}, 4, false, 0, 0, ""},                              // --shard-count alone
      {{{"TEST_TOTAL_SHARDS", "x"}, {"TEST_SHARD_INDEX", "0"}}, 0, false, 0, 0, ""},
      {{{"GTEST_TOTAL_SHARDS", ""}, {"GTEST_SHARD_INDEX", "1"}}, 0, true, 0, 0, ""},
  };
  for (const auto& c : cases) {
    for (const char* v : variables)
      unsetenv(v);
    for (const auto& [name, value] : c.set)
      setenv(name, value, 1);
    shard_choice chosen;
    std::string error;
    const std::string shown = c.set.empty() ? "(none)" : c.set[0].first;
    ASSERT_EQ(choose_shard(0, c.shard_count_option, chosen, error), c.ok) << shown << error;
    if (!c.ok) {
      EXPECT_FALSE(error.empty());
      continue;
    }
    EXPECT_EQ(chosen.index, c.index) << shown;
    EXPECT_EQ(chosen.count, c.count) << shown;
    EXPECT_EQ(chosen.from, c.from) << shown;
    ASSERT_TRUE(choose_shard(2, 7, chosen, error));
    EXPECT_EQ(chosen.from, "--shard");
    EXPECT_EQ(chosen.index, 2);
  }
  for (const char* v : variables)
    unsetenv(v);
}

}  // namespace
