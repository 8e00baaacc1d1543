// Runs a program as a child process and collects what it wrote and how it
// ended.
#pragma once

#include <string>
#include <vector>

enum class standard_output { captured, closed, full_device };

struct child_options {
  std::vector<std::string> extra_environment;  // NAME=VALUE, added to ours
  standard_output output = standard_output::captured;
};

struct child_result {
  int status = -1;  // exit status, or -1 when the child did not exit
  std::string out;
  std::string err;
};

child_result run_child(const std::vector<std::string> &argv, const child_options &options = {});
