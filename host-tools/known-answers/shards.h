// Splitting the table over the machines of a CI matrix: which rows one
// shard runs, by what each row costs, and which shard this run is, from
// --shard or from the shard variables of the engine that started it (and
// what Bazel asks of a runner that shards).
#pragma once

#include <map>
#include <string>
#include <vector>

#include "case_table.h"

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

// The rows (indices into the table) that `shard` runs: every row when the
// run is not sharded, else its part of split_rows.
std::vector<size_t> rows_of_shard(const shard_choice& shard, const std::vector<double>& costs,
                                  const std::vector<bool>& selected);

// Each row's wall time in the earlier report at `path` (--costs), for the
// shards' balance; false with `error` when it is not a report.
bool read_costs(const std::string& path, std::map<std::string, double>& costs, std::string& error);

// What a row costs to run: its cost directive, else its time in the
// earlier report, else its time limit.
double cost_of(const known_answer_case& c, const std::map<std::string, double>& earlier_costs,
               double timeout_scale);

// Bazel's protocol, for a run that Bazel's variables shard: the status file
// says the runner shards; JUnit goes where Bazel reads it, unless --junit
// (`junit_path`) says otherwise.
void follow_bazel(std::string& junit_path);
