#include "report.h"

namespace {

std::string json_string(const std::string& s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20) {
          char buffer[8];
          std::snprintf(buffer, sizeof buffer, "\\u%04x", c);
          out += buffer;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  return out + "\"";
}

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
  char time[32] = "";
  if (v.result != outcome::not_run) std::snprintf(time, sizeof time, "%.3f s", v.seconds);
  std::fprintf(out, "%-*s  %-7s  %9s  %s\n", static_cast<int>(name_width), c.name.c_str(),
               outcome_word(v.result), time, v.detail.c_str());
  std::fflush(out);
}

void print_closing_line(FILE* out, const run_summary& s) {
  std::fprintf(out, "%d passed, %d failed, %d skipped\n", s.passed, s.failed, s.not_run);
}

bool write_json(const std::string& path, const std::vector<std::string>& wrapper,
                const std::vector<known_answer_case>& cases, const std::vector<verdict>& verdicts) {
  FILE* f = std::fopen(path.c_str(), "w");
  if (!f) return false;
  std::fprintf(f, "{\n  \"wrapper\": [");
  for (size_t i = 0; i < wrapper.size(); ++i)
    std::fprintf(f, "%s%s", i ? ", " : "", json_string(wrapper[i]).c_str());
  std::fprintf(f, "],\n  \"cases\": [\n");
  for (size_t i = 0; i < cases.size(); ++i) {
    const verdict& v = verdicts[i];
    std::fprintf(f, "    {\"name\": %s, \"result\": \"%s\", \"seconds\": %.6f, \"detail\": %s}%s\n",
                 json_string(cases[i].name).c_str(), json_outcome(v.result), v.seconds,
                 json_string(v.detail).c_str(), i + 1 < cases.size() ? "," : "");
  }
  run_summary s = summarise(verdicts);
  std::fprintf(f, "  ],\n  \"passed\": %d,\n  \"failed\": %d,\n  \"not_run\": %d\n}\n", s.passed,
               s.failed, s.not_run);
  return std::fclose(f) == 0;
}
