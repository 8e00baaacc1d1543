// known-answers report REPORT.json... [--html FILE] [--text]
#include <cstdio>
#include <vector>

#include "output_file.h"
#include "report_page.h"

namespace {

int refuse(const std::string& error) {
  std::fprintf(stderr, "known-answers report: %s\n", error.c_str());
  return 2;
}

}  // namespace

int report_command(int argc, char** argv) {
  std::vector<std::string> reports;
  std::string html_path;
  bool text = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--html") {
      if (i + 1 == argc || argv[i + 1][0] == '\0') return refuse("--html needs a file name");
      html_path = argv[++i];
    } else if (arg == "--text") {
      text = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refuse("unknown option " + arg +
                    " (usage: known-answers report REPORT.json... "
                    "[--html FILE] [--text])");
    } else {
      reports.push_back(arg);
    }
  }
  if (reports.empty())
    return refuse(
        "no report given (usage: known-answers report REPORT.json... [--html FILE] "
        "[--text])");
  for (const auto& r : reports)
    if (!html_path.empty() && (html_path == r || same_file(html_path, r)))
      return refuse(
          std::string("--html file ").append(html_path).append(" is the report ").append(r));
  report_set set;
  std::string error;
  if (!read_report_set(reports, set, error)) return refuse(error);
  if (!html_path.empty() && !write_output(html_path, report_html(set), error)) return refuse(error);
  if (text || html_path.empty()) print_report_text(stdout, set);
  return 0;
}
