#include "history.h"

#include <algorithm>
#include <cerrno>
#include <cstring>
#include <dirent.h>
#include <sys/stat.h>
#include <unistd.h>

#include "report_changes.h"
#include "report_format.h"
#include "report_page.h"

bool is_folder(const std::string& path) {
  struct stat st;
  return stat(path.c_str(), &st) == 0 && S_ISDIR(st.st_mode);
}

std::vector<std::string> reports_in(const std::string& folder) {
  std::vector<std::string> reports;
  DIR* d = opendir(folder.c_str());
  if (!d) return reports;
  while (const dirent* e = readdir(d)) {
    const std::string name = e->d_name;
    if (name.size() <= 5 || name.compare(name.size() - 5, 5, ".json") != 0) continue;
    std::string path = folder;
    path += '/';
    path += name;
    reports.push_back(std::move(path));
  }
  closedir(d);
  std::sort(reports.begin(), reports.end());
  return reports;
}

namespace {

std::string meta_text(const json& meta, const char* key) {
  return meta.contains(key) && meta[key].is_string() ? meta[key].get<std::string>() : "";
}

// "2027-01-04T084131Z-95cd31b1a2": the date without its colons, which some
// file systems and tools refuse, then the commit.
std::string history_name(const json& meta) {
  std::string date = meta_text(meta, "date");
  std::erase(date, ':');
  const std::string commit = meta_text(meta, "commit").substr(0, 10);
  return (date.empty() ? std::string("undated") : date) + (commit.empty() ? "" : "-" + commit);
}

// The report just before `now` (kept at `kept`) among the folder's: the
// same tool, build and table, and not later; "" for none. A file that is
// not a report is named and left out.
std::string previous_in(FILE* out, const std::string& folder, const std::string& kept,
                        const report_column& now) {
  std::string previous, previous_date;
  for (const auto& path : reports_in(folder)) {
    if (path == kept) continue;
    report_set one;
    std::string error;
    if (!read_report_set({path}, one, error)) {
      std::fprintf(out, "history: %s left out: %s\n", path.c_str(), error.c_str());
      continue;
    }
    const report_column& c = one.columns[0];
    if (!same_tool_and_build(c, now) || c.table_digest != now.table_digest || c.date > now.date)
      continue;
    // Among reports of one second the later name ("_2" after none) wins.
    if (previous.empty() || c.date >= previous_date) {
      previous = path;
      previous_date = c.date;
    }
  }
  return previous;
}

}  // namespace

bool keep_in_history(const std::string& folder, const json& meta,
                     const std::vector<case_outcome>& outcomes, std::string& kept,
                     std::string& error) {
  // Written whole under a name that no reader of the folder takes, then
  // linked to the first free name: a report there is never half written,
  // and one of the same second is never replaced.
  const std::string base = folder + "/" + history_name(meta);
  const std::string incoming = folder + "/." + history_name(meta) + ".incoming";
  if (!write_json(incoming, meta, outcomes, error)) return false;
  for (int n = 1; kept.empty(); ++n) {
    std::string path = base;
    if (n > 1) path.append("_").append(std::to_string(n));
    path += ".json";
    if (link(incoming.c_str(), path.c_str()) == 0) {
      kept = path;
    } else if (errno != EEXIST || n == 1000) {
      error = "cannot write " + path + ": " + std::strerror(errno);
      break;
    }
  }
  unlink(incoming.c_str());
  return !kept.empty();
}

void print_since_previous(FILE* out, const std::string& folder, const std::string& kept) {
  report_set now;
  std::string error;
  if (!read_report_set({kept}, now, error)) {
    std::fprintf(out, "history: kept %s, but cannot read it back: %s\n", kept.c_str(),
                 error.c_str());
    return;
  }
  const std::string previous = previous_in(out, folder, kept, now.columns[0]);
  std::fprintf(out, "history: kept %s\n", kept.c_str());
  if (previous.empty()) {
    std::fprintf(out, "history: no earlier report of this tool, build and table in %s\n",
                 folder.c_str());
    return;
  }
  report_set pair;
  if (!read_report_set({previous, kept}, pair, error)) {
    std::fprintf(out, "history: cannot compare with %s: %s\n", previous.c_str(), error.c_str());
    return;
  }
  const std::vector<row_shift> shifts = shifts_between(pair, 0, 1);
  const report_column& before = pair.columns[0];
  const std::string stopped = pair.columns[1].stopped_by.empty()
                                  ? ""
                                  : "; this run was stopped by " + pair.columns[1].stopped_by;
  std::fprintf(out, "since %s (%s%s%s): %s%s\n", previous.c_str(),
               heading_date(before.date).c_str(), before.commit.empty() ? "" : ", commit ",
               before.commit.substr(0, 10).c_str(), shifts_counted(shifts).c_str(),
               stopped.c_str());
  print_shifts(out, pair, 0, 1, "  ");
}
