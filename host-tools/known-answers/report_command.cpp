// known-answers report REPORT.json|FOLDER... [--html FILE] [--text]
#include <algorithm>
#include <cstdio>
#include <vector>

#include "history.h"
#include "output_file.h"
#include "refusal.h"
#include "report_changes.h"
#include "report_page.h"

namespace {

const refusal refuse{"known-answers report"};

const char usage[] = "(usage: known-answers report REPORT.json|FOLDER... [--html FILE] [--text])";

}  // namespace

// Expects argv to hold the report arguments alone, since the loop starts at 0.
int report_command(int argc, char** argv) {
  std::vector<std::string> reports;
  std::string html_path;
  bool text = false, folder = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--html") {
      // An empty name is refused here because an empty html_path means further down that no page
      // was asked for.
      if (i + 1 == argc || argv[i + 1][0] == '\0') return refuse("--html needs a file name");
      html_path = argv[++i];
    } else if (arg == "--text") {
      text = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refuse("unknown option " + arg + " " + usage);
    } else if (is_folder(arg)) {
      std::vector<std::string> in_folder = reports_in(arg);
      if (in_folder.empty()) return refuse(arg + ": a folder that holds no report (*.json)");
      reports.insert(reports.end(), in_folder.begin(), in_folder.end());
      folder = true;
    } else {
      reports.push_back(arg);
    }
  }
  if (reports.empty()) return refuse(std::string("no report given ") + usage);
  // Tested once all arguments are read, since --html may stand before or after the reports, and
  // before the page is written over one of its own inputs.
  for (const auto& r : reports)
    if (!html_path.empty() && (html_path == r || same_file(html_path, r)))
      return refuse(
          std::string("--html file ").append(html_path).append(" is the report ").append(r));
  report_set set;
  std::string error;
  if (!read_report_set(reports, set, error)) return refuse(error);
  // A folder is a history: its reports numbered oldest first, the matrix
  // each tool's latest.
  if (folder) {
    // Sorting and renumbering come before the latest reports are picked, so that both sets carry
    // the same numbers: with three reports of which the last two are the latest, the matrix is
    // headed [2] and [3].
    set = only_columns(set, oldest_first(set));
    for (size_t c = 0; c < set.columns.size(); ++c)
      set.columns[c].number = c + 1;
  }
  const report_set shown = folder ? only_columns(set, latest_reports(set)) : set;
  if (!html_path.empty() && !write_output(html_path, report_html(set, shown), error))
    return refuse(error);
  if (text || html_path.empty()) print_report_text(stdout, set, shown);
  return 0;
}
