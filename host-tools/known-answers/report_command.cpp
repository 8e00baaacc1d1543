// known-answers report REPORT.json|FOLDER... [--html FILE] [--text]
#include <algorithm>
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "history.h"
#include "refusal.h"
#include "report_changes.h"
#include "report_page.h"

namespace {

const refusal refuse{"known-answers report"};

// The page goes to a file beside the target first and takes its place only
// when whole, so that a failed write leaves no page and no old one spoilt.
bool write_whole(const std::string& path, const std::string& text, std::string& error) {
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    out.close();
    if (!out) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      unlink(partial.c_str());
      return false;
    }
  }
  if (std::rename(partial.c_str(), path.c_str()) != 0) {
    error = "cannot write " + path + ": " + std::strerror(errno);
    unlink(partial.c_str());
    return false;
  }
  return true;
}

const char usage[] = "(usage: known-answers report REPORT.json|FOLDER... [--html FILE] [--text])";

}  // namespace

int report_command(int argc, char** argv) {
  std::vector<std::string> reports;
  std::string html_path;
  bool text = false, folder = false;
  for (int i = 0; i < argc; ++i) {
    const std::string arg = argv[i];
    if (arg == "--html") {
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
  report_set set;
  std::string error;
  if (!read_report_set(reports, set, error)) return refuse(error);
  // A folder is a history: its reports numbered oldest first, the matrix
  // each tool's latest.
  if (folder) {
    set = only_columns(set, oldest_first(set));
    for (size_t c = 0; c < set.columns.size(); ++c)
      set.columns[c].number = c + 1;
  }
  const report_set shown = folder ? only_columns(set, latest_reports(set)) : set;
  if (!html_path.empty() && !write_whole(html_path, report_html(set, shown), error))
    return refuse(error);
  if (text || html_path.empty()) print_report_text(stdout, set, shown);
  return 0;
}
