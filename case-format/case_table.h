// The known-answer table: cases read from one or more case files.
#pragma once

#include <string>
#include <vector>

struct known_answer_case {
  std::string name;
  std::string file;  // case file and line of the `case` directive, for messages
  int line = 0;
  std::vector<std::string> argv;  // argv[0] is the program's file name
  std::string stdin_bytes;
  std::string expected_stdout;
  std::string expected_stderr;
  int expected_status = 0;
  std::vector<std::string> env;  // NAME=VALUE, set in the child's environment
  std::vector<std::string> tags;
  int timeout_seconds = 300;
  long long work = -1;      // `work N`: the amount of work of a row in a series; -1: none
  double cost_seconds = 0;  // `cost SECONDS`: for the shards' balance; 0: the time limit
};

// Appends the cases of one file to `cases`. On a syntax error, returns false
// with `error` as "file:line: message" and leaves `cases` as it was.
bool read_case_file(const std::string& path, std::vector<known_answer_case>& cases,
                    std::string& error);

// Parses the text of a case file; `path` is used only in messages.
bool parse_cases(const std::string& text, const std::string& path,
                 std::vector<known_answer_case>& cases, std::string& error);

// Replaces every "@OUT@" in the case's arguments by `out_dir`, and in its
// environment values by `env_out_dir` (the same folder by a path without
// ':', where LD_LIBRARY_PATH and its like must not split it).
void expand_out_dir(known_answer_case& c, const std::string& out_dir,
                    const std::string& env_out_dir);
