/*
 * Decides which part of the table this process runs. choose_shard takes the part from the options
 * or the environment, cost_of estimates each row's time, and rows_of_shard picks the rows by way
 * of split_rows. The shards don't talk to each other: each computes the whole split and keeps its
 * own part, so all of them need the same costs, selection and count, or rows would be run twice or
 * left out.
 */
#include "shards.h"

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <fcntl.h>
#include <numeric>
#include <unistd.h>

#include "options.h"
#include "report_reader.h"

namespace {

// The variable's value, or empty when it is unset or empty.
std::string variable(const char* name) {
  const char* v = std::getenv(name);
  return v ? v : "";
}

struct engine {
  const char* count_variable;  // empty: the count comes from --shard-count
  const char* index_variable;
  int first_index;  // 0 or 1
};

// Tried from the top, and the first complete pair wins, even over --shard-count. The last entry
// has no count of its own, so its index alone does not split the table.
const engine engines[] = {
    {"TEST_TOTAL_SHARDS", "TEST_SHARD_INDEX", 0},
    {"GTEST_TOTAL_SHARDS", "GTEST_SHARD_INDEX", 0},
    {"CI_NODE_TOTAL", "CI_NODE_INDEX", 1},
    {"", "JOB_COMPLETION_INDEX", 0},
};

constexpr long most_shards = 100000;

}  // namespace

// --shard wins over the environment. The chosen index counts from 1 whatever the source counts
// from.
bool choose_shard(int index_option, int count_option, shard_choice& chosen, std::string& error) {
  chosen = {};
  if (index_option > 0) {
    chosen = {index_option, count_option, "--shard", ""};
    return true;
  }
  std::string half_set;
  for (const auto& e : engines) {
    const bool by_option = *e.count_variable == '\0';
    const std::string count_text = by_option ? "" : variable(e.count_variable);
    const std::string index_text = variable(e.index_variable);
    if (!count_text.empty() && index_text.empty() && half_set.empty())
      half_set = std::string(e.count_variable) + "=" + count_text + " is set without " +
                 e.index_variable + ": the whole table runs";
    if (index_text.empty() || (!by_option && count_text.empty())) continue;
    if (by_option && count_option == 0) continue;  // an Indexed Job not asked to shard
    int count = count_option;
    if (!by_option && !parse_count(count_text, 1, most_shards, count)) {
      error = std::string(e.count_variable) + "=" + count_text + " is not a number of shards";
      return false;
    }
    int index = 0;
    // The range follows the engine's first index: of 4 shards, 0 to 3 are valid when counting from
    // 0, and 1 to 4 when counting from 1. An index of 2 thus becomes shard 3 or shard 2 below.
    if (!parse_count(index_text, e.first_index, count - 1 + e.first_index, index)) {
      error = std::string(e.index_variable) + "=" + index_text + " names no shard of " +
              std::to_string(count) + " (counted from " + std::to_string(e.first_index) + ")";
      return false;
    }
    chosen = {index - e.first_index + 1, count, by_option ? e.index_variable : e.count_variable,
              half_set};
    return true;
  }
  if (count_option > 0) {
    error = "--shard-count needs JOB_COMPLETION_INDEX (or use --shard K/N)";
    return false;
  }
  chosen.half_set = half_set;
  return true;
}

// Gives each selected row, dearest first, to the shard with the least load so far; a tie goes to
// the lowest shard. Costs 9, 5, 4, 3 over two shards give 9+3 and 5+4. The stable sort keeps equal
// costs in table order, so every process gets the same split. `count` must be at least 1, and the
// shards returned count from 0.
std::vector<int> split_rows(const std::vector<double>& costs, const std::vector<bool>& selected,
                            int count) {
  std::vector<int> shard(costs.size(), 0);
  std::vector<size_t> order;
  for (size_t i = 0; i < costs.size(); ++i)
    if (selected[i]) order.push_back(i);
  std::stable_sort(order.begin(), order.end(),
                   [&](size_t a, size_t b) { return costs[a] > costs[b]; });
  std::vector<double> load(count, 0);
  for (size_t i : order) {
    int least = static_cast<int>(std::min_element(load.begin(), load.end()) - load.begin());
    shard[i] = least;
    load[least] += costs[i];
  }
  // Rows outside the selection add no load and are dealt out in turn, so each still belongs to
  // exactly one shard.
  int next = 0;
  for (size_t i = 0; i < costs.size(); ++i)
    if (!selected[i]) {
      shard[i] = next;
      next = (next + 1) % count;
    }
  return shard;
}

// Returns table indexes in ascending order, whatever order the split used; without an active
// shard, all of them.
std::vector<size_t> rows_of_shard(const shard_choice& shard, const std::vector<double>& costs,
                                  const std::vector<bool>& selected) {
  std::vector<size_t> rows;
  const std::vector<int> part =
      shard.active() ? split_rows(costs, selected, shard.count) : std::vector<int>(costs.size(), 0);
  for (size_t i = 0; i < costs.size(); ++i)
    if (!shard.active() || part[i] == shard.index - 1) rows.push_back(i);
  return rows;
}

// Adds to `costs` and leaves it alone when the report can't be read. A negative time means the
// report has none, so that row gets no entry.
bool read_costs(const std::string& path, std::map<std::string, double>& costs, std::string& error) {
  runner_report report;
  if (!read_runner_report(path, report, error)) {
    error = "--costs " + error;
    return false;
  }
  for (const auto& c : report.cases)
    if (c.wall_seconds >= 0) costs[c.name] = c.wall_seconds;
  return true;
}

// Without a cost of its own or an earlier time, a row counts as its whole scaled time limit: 60
// seconds at scale 2 count as 120. Unknown rows are thus placed early, as if slow.
double cost_of(const known_answer_case& c, const std::map<std::string, double>& earlier_costs,
               double timeout_scale) {
  if (c.cost_seconds > 0) return c.cost_seconds;
  auto earlier = earlier_costs.find(c.name);
  if (earlier != earlier_costs.end()) return earlier->second;
  return c.timeout_seconds * timeout_scale;
}

// Creating the status file tells Bazel that this runner supports sharding; its content does not
// matter, and a failure to create it is ignored. A JUnit path already chosen is kept over Bazel's.
void follow_bazel(std::string& junit_path) {
  const char* status_file = std::getenv("TEST_SHARD_STATUS_FILE");
  if (status_file && *status_file) {
    int fd = open(status_file, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    if (fd >= 0) close(fd);
  }
  const char* xml = std::getenv("XML_OUTPUT_FILE");
  if (xml && *xml && junit_path.empty()) junit_path = xml;
}
