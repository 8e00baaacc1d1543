// The command line every benchmark program shares: --runs N and
// --json FILE, plus options with a value and operands of its own.
#pragma once

#include <map>
#include <string>
#include <vector>

struct bench_options {
  int runs = 7;
  std::string json_path;                      // empty: no JSON report
  std::map<std::string, std::string> values;  // the program's own options, by name
  std::vector<std::string> operands;
};

// Parses argv. `own_options` names the program's options that take a value
// (as "--bin-dir"); `usage` is the synopsis after "usage: ". On a bad
// command line (a --runs that is not a number from 1 to 1000 among others)
// prints the problem and the usage to standard error and exits with 2.
bench_options parse_bench_options(int argc, char** argv, const char* program, const char* usage,
                                  const std::vector<std::string>& own_options = {});

[[noreturn]] void bench_usage_error(const char* program, const char* usage,
                                    const std::string& problem);
