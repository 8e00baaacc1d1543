// The runner's command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct options {
  std::string bin_dir;
  std::string json_path;
  std::string junit_path;
  std::vector<std::string> filters;   // union
  std::vector<std::string> excludes;  // none of these
  std::vector<std::string> tags;      // a row with one of these
  std::vector<std::string> expect_files;
  std::vector<std::pair<std::string, std::string>> skipped_tags;  // tag, reason
  bool heavy = false;
  int jobs = 0;  // 0: one per processor this process may run on
  double timeout_scale = 1;
  bool ignore_stderr = false;
  std::vector<std::string> stderr_filters;  // extended regexes: lines of the tool's own
  std::string log_dir;                      // every case's streams and command, a file each
  std::string history_dir;                  // every run's report kept, compared with the one before
  bool keep_work = false;                   // keep each case's scratch working folder
  int shard_index = 0;                      // 1-based; 0: no --shard
  int shard_count = 0;                      // with --shard
  int shard_count_option = 0;               // --shard-count, for an index from the environment
  std::string costs_path;                   // an earlier report, for the shards' costs
  bool compare_native = false;
  int repeat = 1;
  int retries = 0;  // a FAIL or TIMEOUT row is run again up to this many times
  bool verbose = false;
  bool diverge = false;  // run diverge on the first failing row it can localise
  bool strict = false;
  bool require_all = false;
  bool help = false;
  std::vector<std::string> case_files;
  std::vector<std::string> wrapper;
};

extern const char usage_text[];

// Reads argv[1...]; returns false with `error` naming the fault.
bool parse_options(int argc, char** argv, options& o, std::string& error);

// True when a case name is selected by the filters (no filter selects all).
bool selected(const std::string& name, const std::vector<std::string>& filters);

// Why a row is not selected by --filter, --tag and --exclude, or the empty
// string when it is.
std::string not_selected_because(const std::string& name, const std::vector<std::string>& tags,
                                 const options& o);

// What the selection options were, e.g. "--filter 'a' --tag 'heavy'".
std::string selection_shown(const options& o);

// A whole number from LOW to HIGH written in decimal, nothing else.
bool parse_count(const std::string& s, int low, int high, int& value);
