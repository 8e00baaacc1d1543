#include "expect_command.h"

#include <algorithm>

#include "expectations.h"
#include "json_report.h"
#include "options.h"

namespace {

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

int write_expectations(const std::string& report_path, FILE* out) {
  json report = read_report(report_path);
  if (report.is_discarded()) {
    std::fprintf(stderr, "known-answers expect: %s is not a known-answers JSON report\n",
                 report_path.c_str());
    return 2;
  }
  std::vector<std::pair<std::string, std::string>> rows;  // pattern, "WORD  reason"
  size_t width = 0;
  for (const auto& c : report["cases"]) {
    std::string result = c["result"];
    if (result == "XFAIL" && c["expected"].is_object()) result = c["expected"]["result"];
    outcome o;
    if (!expectable_word(result, o)) continue;  // passed, skipped, or not a word of ours
    std::string reason = first_line(c["detail"].get<std::string>());
    if (reason.empty()) reason = "no detail";
    result.resize(std::max<size_t>(result.size(), 11), ' ');
    rows.emplace_back(pattern_for_name(c["name"]), std::string(result).append("  ").append(reason));
    width = std::max(width, rows.back().first.size());
  }
  const json& meta = report["meta"];
  std::string wrapper;
  if (meta.is_object() && meta["wrapper"].is_array())
    for (const auto& w : meta["wrapper"])
      if (w.is_string()) wrapper += (wrapper.empty() ? "" : " ") + w.get<std::string>();
  std::fprintf(out, "# Expected results %s, from %s.\n",
               wrapper.empty() ? "natively" : ("under " + wrapper).c_str(), report_path.c_str());
  std::fprintf(out, "# case  result  reason (a case name, or a glob over the whole name)\n");
  for (const auto& [pattern, rest] : rows)
    std::fprintf(out, "%-*s  %s\n", static_cast<int>(width), pattern.c_str(), rest.c_str());
  return 0;
}

int expect_command(int count, char** args) {
  if (count != 1) {
    std::fprintf(stderr, "known-answers: expect takes one report: REPORT.json\n%s", usage_text);
    return 2;
  }
  return write_expectations(args[0], stdout);
}
