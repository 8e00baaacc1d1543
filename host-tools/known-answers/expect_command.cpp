/*
 * Turns a runner's report into expectations text that read_expectations can parse. The rows are
 * collected first, because the pattern and cause columns are padded to their widest entry, and
 * printed in report order afterwards. A report that cannot be read gives 2 before anything is
 * written to `out`.
 */
#include "expect_command.h"

#include <algorithm>
#include <utility>
#include <vector>

#include "expectations.h"
#include "report_reader.h"
#include "text_columns.h"
#include "options.h"

namespace {

std::string first_line(const std::string& text) {
  return text.substr(0, text.find('\n'));
}

}  // namespace

int write_expectations(const std::string& report_path, FILE* out) {
  runner_report report;
  std::string error;
  if (!read_runner_report(report_path, report, error)) {
    std::fprintf(stderr, "known-answers expect: %s\n", error.c_str());
    return 2;
  }
  struct entry {
    std::string pattern, word, cause, reason;
  };
  std::vector<entry> rows;
  size_t width = 0, cause_width = 0;
  for (const auto& c : report.cases) {
    std::string result = c.result;
    // A row that failed as expected is listed again under the result it was expected to have, so
    // regenerating the file does not drop known failures.
    if (result == "XFAIL" && c.expected) result = c.expected->result;
    outcome o;
    if (!expectable_word(result, o)) continue;  // passed or skipped
    std::string reason = first_line(c.detail);
    // The reader refuses a line without a reason, so an empty detail needs some text here.
    if (reason.empty()) reason = "no detail";
    // How the row ended is its cause; a row that did not run has none.
    const std::string cause = c.cause.empty() ? "" : cause_field(c.cause);
    rows.push_back({pattern_for_name(c.name), result, cause, reason});
    // Width counts code points, not bytes, so names outside ASCII still line up.
    width = std::max(width, code_points(rows.back().pattern));
    cause_width = std::max(cause_width, code_points(cause));
  }
  std::string wrapper;
  for (const auto& w : report.meta.wrapper)
    wrapper += (wrapper.empty() ? "" : " ") + w;
  std::fprintf(out, "# Expected results %s, from %s.\n",
               wrapper.empty() ? "natively" : ("under " + wrapper).c_str(), report_path.c_str());
  std::fprintf(out,
               "# case  result  cause  reason (a case name, or a glob over the whole name; the "
               "cause, how the row ended, must be in its first detail line)\n");
  // 11 is the length of UNSUPPORTED, the longest word that can be listed.
  for (const auto& r : rows)
    std::fprintf(out, "%s  %-11s  %s  %s\n", padded(r.pattern, width).c_str(), r.word.c_str(),
                 padded(r.cause, cause_width).c_str(), r.reason.c_str());
  return 0;
}

int expect_command(int count, char** args) {
  if (count != 1) {
    std::fprintf(stderr, "known-answers: expect takes one report: REPORT.json\n%s", usage_text);
    return 2;
  }
  return write_expectations(args[0], stdout);
}
