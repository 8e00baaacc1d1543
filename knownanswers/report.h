// The run's report: a table for people, JSON for tools.
#pragma once

#include <cstdio>
#include <string>
#include <vector>

#include "case_table.h"
#include "verdict.h"

struct run_summary {
  int passed = 0;
  int failed = 0;
  int not_run = 0;
};

run_summary summarise(const std::vector<verdict>& verdicts);

void print_table_header(FILE* out, size_t name_width);
void print_table_row(FILE* out, size_t name_width, const known_answer_case& c, const verdict& v);
void print_closing_line(FILE* out, const run_summary& s);

// Writes the whole run as JSON; returns false when the file cannot be written.
bool write_json(const std::string& path, const std::vector<std::string>& wrapper,
                const std::vector<known_answer_case>& cases, const std::vector<verdict>& verdicts);
