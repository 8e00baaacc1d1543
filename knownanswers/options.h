// The runner's command line.
#pragma once

#include <string>
#include <utility>
#include <vector>

struct options {
  std::string bin_dir;
  std::string json_path;
  std::string junit_path;
  std::vector<std::string> filters;                               // union
  std::vector<std::string> excludes;                              // none of these
  std::vector<std::string> tags;                                  // a row with one of these
  std::vector<std::string> expect_files;
  std::vector<std::pair<std::string, std::string>> skipped_tags;  // tag, reason
  bool heavy = false;
  int jobs = 0;  // 0: one per processor this process may run on
  double timeout_scale = 1;
  bool ignore_stderr = false;
  bool compare_native = false;
  int repeat = 1;
  bool verbose = false;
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
