// known-answers report REPORT.json... [--html FILE] [--text]
#include <cerrno>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <unistd.h>
#include <vector>

#include "report_page.h"

namespace {

// Returns the exit status for a refused command, so callers can report and leave in one statement.
int refuse(const std::string& error) {
  std::fprintf(stderr, "known-answers report: %s\n", error.c_str());
  return 2;
}

// The page goes to a file beside the target first and takes its place only
// when whole, so that a failed write leaves no page and no old one spoilt.
bool write_whole(const std::string& path, const std::string& text, std::string& error) {
  // In the target's own folder, so the rename stays within one file system and replaces the old
  // page in one step.
  const std::string partial = path + ".partial";
  {
    std::ofstream out(partial, std::ios::binary | std::ios::trunc);
    if (out) out << text;
    // Closing flushes what is still buffered, so the check below also catches a failure, such as a
    // full disk, that shows only then.
    out.close();
    if (!out) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      // Only after the message is built, since unlink may change errno.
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

}  // namespace

// Expects argv to begin with the command's first own argument, as the loop starts at 0.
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
      // A lone "-" passes the option test below and counts as a report name.
      text = true;
    } else if (arg.size() > 1 && arg[0] == '-') {
      return refuse("unknown option " + arg + " (usage: known-answers report REPORT.json... "
                    "[--html FILE] [--text])");
    } else {
      reports.push_back(arg);
    }
  }
  if (reports.empty())
    return refuse("no report given (usage: known-answers report REPORT.json... [--html FILE] "
                  "[--text])");
  report_set set;
  std::string error;
  if (!read_report_set(reports, set, error)) return refuse(error);
  if (!html_path.empty() && !write_whole(html_path, report_html(set), error)) return refuse(error);
  // Text is the default output; with --html it is printed only when --text asks for it, and only
  // after the page was written.
  if (text || html_path.empty()) print_report_text(stdout, set);
  return 0;
}
