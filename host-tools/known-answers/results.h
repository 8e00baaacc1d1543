// One row's outcome in a run, as every report shows it.
#pragma once

#include <array>
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "case_table.h"
#include "expectations.h"
#include "verdict.h"

// The reports keep this much of each stream a case wrote.
constexpr size_t kept_output_bytes = 4096;

struct case_outcome {
  known_answer_case row;             // with @OUT@ expanded
  std::vector<std::string> command;  // the argument list as run, wrapper included
  verdict v;
  std::optional<expectation> expected;  // the entry that lists this row
  // With --retries: what each attempt before the last gave (FAIL or
  // TIMEOUT, read against the expectation), in order.
  std::vector<verdict> failed_attempts;
  bool selected = true;  // false: outside the selection (--filter, --tag, --exclude)
  size_t table_row = 0;  // its place in the whole table (a shard runs a part of it)
  bool finished = false;
  bool ran = false;  // a process ran: the fields below hold what it did
  int wait_status = 0;
  std::string stdout_head, stderr_head;  // the first kept_output_bytes of each stream
  std::string stdout_tail, stderr_tail;  // the last kept_output_bytes, when it is longer
  size_t stdout_size = 0, stderr_size = 0;
  double wall_seconds = 0, cpu_seconds = 0;                           // medians over the repeats
  std::vector<double> wall_samples, cpu_samples, native_cpu_samples;  // one per repeat
  int64_t max_rss_kib = 0;
  bool compared = false;  // ran natively as well
  double native_cpu_seconds = 0;
  // Tool CPU time / native CPU time, when the row passed under the tool
  // and natively; 0 when not known. The spread is
  // the least and the greatest ratio of one repeat's pair.
  double slowdown = 0, slowdown_min = 0, slowdown_max = 0;
  std::string log_path;                // with --log-dir, when a process ran
  std::vector<std::string> work_dirs;  // with --keep-work, each run's working folder
};

// Finished rows counted by result word, in the order of outcome_table.
struct run_totals {
  std::array<int, outcome_table.size()> count{};
  int of(outcome o) const { return count[&traits_of(o) - outcome_table.data()]; }
  int rows() const;
  int ran() const;       // rows whose word counts as ran
  int failures() const;  // rows whose word is a failure
};

// The word a row counts by for "counts as ran": an XFAIL by the word it was
// listed with (an expected UNSUPPORTED row did not run).
outcome ran_as(const case_outcome& o);

run_totals count_results(const std::vector<case_outcome>& outcomes);

// A command for a POSIX shell that reproduces the case: its input, its
// environment, the wrapper and the program with its arguments.
std::string reproducer(const case_outcome& o);

// A word quoted for a POSIX shell where it needs it.
std::string shell_quoted(const std::string& word);
