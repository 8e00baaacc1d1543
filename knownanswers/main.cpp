// known-answers: runs the known-answer table, natively or under a wrapper.
#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <mutex>
#include <string>
#include <thread>
#include <unistd.h>
#include <vector>

#include "case_table.h"
#include "process.h"
#include "report.h"
#include "verdict.h"

namespace {

const char usage_text[] =
    "usage: known-answers --bin-dir DIR [--json FILE] [--skip-tag TAG=REASON]...\n"
    "                     [--filter TEXT] [--jobs N] [--strict] CASEFILE...\n"
    "                     [-- WRAPPER [ARG...]]\n";

struct options {
  std::string bin_dir;
  std::string json_path;
  std::vector<std::pair<std::string, std::string>> skipped_tags;  // tag, reason
  std::string filter;
  int jobs = 0;
  bool strict = false;
  std::vector<std::string> case_files;
  std::vector<std::string> wrapper;
};

bool parse_options(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    auto value = [&](std::string& into) {
      if (i + 1 >= argc) return false;
      into = argv[++i];
      return true;
    };
    if (a == "--") {
      o.wrapper.assign(argv + i + 1, argv + argc);
      if (o.wrapper.empty()) return false;
      break;
    } else if (a == "--bin-dir") {
      if (!value(o.bin_dir)) return false;
    } else if (a == "--json") {
      if (!value(o.json_path)) return false;
    } else if (a == "--filter") {
      if (!value(o.filter)) return false;
    } else if (a == "--skip-tag") {
      std::string tag_and_reason;
      if (!value(tag_and_reason)) return false;
      size_t eq = tag_and_reason.find('=');
      if (eq == std::string::npos || eq == 0) return false;
      o.skipped_tags.emplace_back(tag_and_reason.substr(0, eq), tag_and_reason.substr(eq + 1));
    } else if (a == "--jobs") {
      std::string n;
      if (!value(n)) return false;
      o.jobs = std::atoi(n.c_str());
      if (o.jobs < 1) return false;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (!a.empty() && a[0] == '-') {
      return false;
    } else {
      o.case_files.push_back(a);
    }
  }
  return !o.bin_dir.empty() && !o.case_files.empty();
}

// Why a case cannot be run here, or the empty string when it can.
std::string reason_not_to_run(const known_answer_case& c, const options& o,
                              const std::string& program) {
  for (const auto& [tag, reason] : o.skipped_tags)
    if (std::find(c.tags.begin(), c.tags.end(), tag) != c.tags.end())
      return "tag " + tag + ": " + reason;
  if (!o.wrapper.empty() && !is_executable(o.wrapper[0]))
    return "wrapper " + o.wrapper[0] + " not installed";
  if (access(program.c_str(), X_OK) != 0) return "no program " + program;
  return "";
}

verdict run_case(const known_answer_case& c, const options& o) {
  const std::string program = o.bin_dir + "/" + c.argv[0];
  verdict v;
  v.detail = reason_not_to_run(c, o, program);
  if (!v.detail.empty()) return v;
  std::vector<std::string> command = o.wrapper;
  command.push_back(program);
  command.insert(command.end(), c.argv.begin() + 1, c.argv.end());
  return judge(c, run_process(command, c.stdin_bytes, c.timeout_seconds, c.env));
}

}  // namespace

int main(int argc, char** argv) {
  options o;
  if (!parse_options(argc, argv, o)) {
    std::fputs(usage_text, stderr);
    return 2;
  }

  std::vector<known_answer_case> all;
  for (const auto& path : o.case_files) {
    std::string error;
    if (!read_case_file(path, all, error)) {
      std::fprintf(stderr, "known-answers: %s\n", error.c_str());
      return 2;
    }
  }
  std::vector<known_answer_case> cases;
  for (auto& c : all) {
    if (c.name.find(o.filter) == std::string::npos) continue;
    expand_out_dir(c, o.bin_dir);
    cases.push_back(c);
  }

  if (!o.wrapper.empty()) {
    std::string shown;
    for (const auto& w : o.wrapper) shown += (shown.empty() ? "" : " ") + w;
    std::printf("wrapper: %s\n", shown.c_str());
  }
  size_t name_width = 4;
  for (const auto& c : cases) name_width = std::max(name_width, c.name.size());
  print_table_header(stdout, name_width);

  // Cases run in parallel; rows are printed in table order as they finish.
  std::vector<verdict> verdicts(cases.size());
  std::vector<bool> done(cases.size(), false);
  std::mutex lock;
  std::condition_variable finished;
  std::atomic<size_t> next{0};
  int jobs = o.jobs > 0 ? o.jobs : static_cast<int>(std::max(1u, std::thread::hardware_concurrency()));
  std::vector<std::thread> workers;
  for (int j = 0; j < jobs; ++j) {
    workers.emplace_back([&] {
      for (size_t i; (i = next++) < cases.size();) {
        verdict v = run_case(cases[i], o);
        std::lock_guard<std::mutex> hold(lock);
        verdicts[i] = v;
        done[i] = true;
        finished.notify_all();
      }
    });
  }
  for (size_t i = 0; i < cases.size(); ++i) {
    std::unique_lock<std::mutex> hold(lock);
    finished.wait(hold, [&] { return done[i]; });
    print_table_row(stdout, name_width, cases[i], verdicts[i]);
  }
  for (auto& w : workers) w.join();

  run_summary s = summarise(verdicts);
  print_closing_line(stdout, s);
  if (!o.json_path.empty() && !write_json(o.json_path, o.wrapper, cases, verdicts)) {
    std::fprintf(stderr, "known-answers: cannot write %s\n", o.json_path.c_str());
    return 2;
  }
  if (std::fflush(stdout) != 0) return 2;
  if (s.failed > 0 || (o.strict && s.not_run > 0)) return 1;
  return 0;
}
