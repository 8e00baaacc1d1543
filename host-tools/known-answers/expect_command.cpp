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
  struct entry {
    std::string pattern, word, cause, reason;
  };
  std::vector<entry> rows;
  size_t width = 0, cause_width = 0;
  for (const auto& c : report["cases"]) {
    std::string result = c["result"];
    if (result == "XFAIL" && c["expected"].is_object()) result = c["expected"]["result"];
    outcome o;
    if (!expectable_word(result, o)) continue;  // passed, skipped, or not a word of ours
    std::string reason = first_line(c["detail"].get<std::string>());
    if (reason.empty()) reason = "no detail";
    // How the row ended is its cause; a row that did not run has none.
    std::string cause;
    if (c.contains("cause") && c["cause"].is_string() && !c["cause"].get<std::string>().empty())
      cause = cause_field(c["cause"].get<std::string>());
    rows.push_back({pattern_for_name(c["name"]), result, cause, reason});
    width = std::max(width, rows.back().pattern.size());
    cause_width = std::max(cause_width, cause.size());
  }
  const json& meta = report["meta"];
  std::string wrapper;
  if (meta.is_object() && meta["wrapper"].is_array())
    for (const auto& w : meta["wrapper"])
      if (w.is_string()) wrapper += (wrapper.empty() ? "" : " ") + w.get<std::string>();
  std::fprintf(out, "# Expected results %s, from %s.\n",
               wrapper.empty() ? "natively" : ("under " + wrapper).c_str(), report_path.c_str());
  std::fprintf(out,
               "# case  result  cause  reason (a case name, or a glob over the whole name; the "
               "cause, how the row ended, must be in its first detail line)\n");
  for (const auto& r : rows)
    std::fprintf(out, "%-*s  %-11s  %-*s  %s\n", static_cast<int>(width), r.pattern.c_str(),
                 r.word.c_str(), static_cast<int>(cause_width), r.cause.c_str(), r.reason.c_str());
  return 0;
}

int expect_command(int count, char** args) {
  if (count != 1) {
    std::fprintf(stderr, "known-answers: expect takes one report: REPORT.json\n%s", usage_text);
    return 2;
  }
  return write_expectations(args[0], stdout);
}
