/*
 * Turns verdicts into a text table and a JSON report. The caller prints the table in pieces,
 * header, rows and closing line, and passes header and rows the same name_width so that the
 * columns line up. The totals in the JSON come from the same counting function whose result type
 * the closing line takes.
 */
#include "report.h"

#include <fstream>
#include <nlohmann/json.hpp>

namespace {

const char* json_outcome(outcome o) {
  switch (o) {
    case outcome::pass: return "pass";
    case outcome::fail: return "fail";
    case outcome::not_run: return "not run";
  }
  return "?";
}

}  // namespace

run_summary summarise(const std::vector<verdict>& verdicts) {
  run_summary s;
  for (const auto& v : verdicts) {
    if (v.result == outcome::pass) ++s.passed;
    else if (v.result == outcome::fail) ++s.failed;
    else ++s.not_run;
  }
  return s;
}

void print_table_header(FILE* out, size_t name_width) {
  std::fprintf(out, "%-*s  %-7s  %9s  %s\n", static_cast<int>(name_width), "case", "result",
               "time", "detail");
}

void print_table_row(FILE* out, size_t name_width, const known_answer_case& c, const verdict& v) {
  // Stays empty for a case that did not run, leaving its time column blank; 1.5 seconds shows as
  // "1.500 s".
  char time[32] = "";
  if (v.result != outcome::not_run) std::snprintf(time, sizeof time, "%.3f s", v.seconds);
  std::fprintf(out, "%-*s  %-7s  %9s  %s\n", static_cast<int>(name_width), c.name.c_str(),
               outcome_word(v.result), time, v.detail.c_str());
  // Shows each row at once, even when the stream is a buffered pipe or file.
  std::fflush(out);
}

void print_closing_line(FILE* out, const run_summary& s) {
  std::fprintf(out, "%d passed, %d failed, %d skipped\n", s.passed, s.failed, s.not_run);
}

bool write_json(const std::string& path, const std::vector<std::string>& wrapper,
                const std::vector<known_answer_case>& cases, const std::vector<verdict>& verdicts) {
  nlohmann::ordered_json report;
  report["wrapper"] = wrapper;
  report["cases"] = nlohmann::ordered_json::array();
  for (size_t i = 0; i < cases.size(); ++i) {
    // Paired by position: verdicts needs at least as many entries as cases, in the same order.
    const verdict& v = verdicts[i];
    report["cases"].push_back({{"name", cases[i].name},
                               {"result", json_outcome(v.result)},
                               {"seconds", v.seconds},
                               {"detail", v.detail}});
  }
  run_summary s = summarise(verdicts);
  report["passed"] = s.passed;
  report["failed"] = s.failed;
  report["not_run"] = s.not_run;
  std::ofstream out(path);
  // Program output is arbitrary bytes: invalid UTF-8 is replaced, not fatal.
  out << report.dump(2, ' ', false, nlohmann::json::error_handler_t::replace) << '\n';
  // Closing flushes the buffer, so a failed last write, like a failed open, returns false.
  out.close();
  return out.good();
}
