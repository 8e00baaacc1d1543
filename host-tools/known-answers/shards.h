// Splitting the table over the machines of a CI matrix: which rows one
// shard runs, and which shard this run is, from --shard or from the shard
// variables of the engine that started it.
#pragma once

#include <string>
#include <vector>

struct shard_choice {
  int index = 0;  // 1-based; 0: no sharding
  int count = 0;
  std::string from;  // "--shard", or the variable that gave the count
  // An engine's count set without its index: said, and not followed.
  std::string half_set;
  bool active() const { return index > 0; }
};

// Which shard this run is: --shard K/N when given (index > 0), else the
// first engine's variables that are set (empty counts as unset): Bazel's
// TEST_TOTAL_SHARDS and TEST_SHARD_INDEX (0-based), GoogleTest's
// GTEST_TOTAL_SHARDS and GTEST_SHARD_INDEX (0-based), GitLab's
// CI_NODE_TOTAL and CI_NODE_INDEX (1-based), a Kubernetes Indexed Job's
// JOB_COMPLETION_INDEX (0-based, with `count_option` from --shard-count).
// A count set without its index leaves the whole table to run, and says
// so in `half_set`. False with `error` for values that name no shard.
bool choose_shard(int index_option, int count_option, shard_choice& chosen, std::string& error);

// The shard (0-based) of each row. Selected rows are spread by their cost,
// the costliest first, each to the shard with the least cost so far (the
// lowest index among equals); the others, which cost nothing, one shard
// after the other. The same rows and costs give the same split on every
// machine; every row is in exactly one shard.
std::vector<int> split_rows(const std::vector<double>& costs, const std::vector<bool>& selected,
                            int count);
