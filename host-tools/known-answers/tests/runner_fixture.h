// What the runner's tests share: the runner started as a user starts it
// (through the cross-compiling emulator when there is one), in a fresh
// folder of its own for each test, and the fixtures.
#pragma once

#include "file_text.h"
#include "process.h"

#include <algorithm>
#include <csignal>
#include <cstdlib>
#include <filesystem>
#include <functional>
#include <fstream>
#include <map>
#include <set>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <sstream>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

// The runner's command: through the cross-compiling emulator when there
// is one (its words separated by '|').
inline std::vector<std::string> runner_command() {
  std::vector<std::string> words;
  std::string launcher = KNOWN_ANSWERS_LAUNCHER;
  for (size_t start = 0; !launcher.empty() && start <= launcher.size();) {
    size_t end = std::min(launcher.find('|', start), launcher.size());
    words.push_back(launcher.substr(start, end - start));
    start = end + 1;
  }
  words.push_back(KNOWN_ANSWERS_BINARY);
  return words;
}
inline const std::string fixtures = FIXTURE_DIR;
// The fixture programs, with an empty host library for the preload trial's
// name in host-preload/, as in the real bin dir.
inline const std::string fixture_bin = FIXTURE_BIN_DIR;

inline int exit_status(const process_result& r) {
  if (WIFSIGNALED(r.wait_status)) return 128 + WTERMSIG(r.wait_status);
  return WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
}

inline bool has_line_matching(const std::string& text, const std::string& pattern) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (testing::internal::RE::PartialMatch(line, testing::internal::RE(pattern))) return true;
  return false;
}

// Alive and not a zombie waiting for its parent.
inline bool process_exists(pid_t pid) {
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  size_t paren = stat.rfind(')');
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

inline std::vector<pid_t> pids_in(const std::string& path) {
  std::vector<pid_t> pids;
  std::ifstream in(path);
  for (pid_t pid; in >> pid;)
    pids.push_back(pid);
  return pids;
}

// Each test in a fresh folder whose name holds a space; @TMP@ and @FIX@ in
// arguments stand for it and for the fixtures.
class RunnerTest : public testing::Test {
 protected:
  void SetUp() override {
    char folder[] = "/tmp/known-answers runner XXXXXX";
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    std::ofstream(dir + "/empty.cases").close();
    // A bin dir whose build states it has no AVX, without the trials for
    // capability tags; and one without any trial.
    std::filesystem::create_directory(dir + "/bin");
    std::filesystem::create_symlink(fixture_bin + "/greet", dir + "/bin/greet");
    std::filesystem::create_symlink(fixture_bin + "/capability-run", dir + "/bin/capability-run");
    std::ofstream(dir + "/bin/built-without") << "avx\n";
    std::filesystem::create_directory(dir + "/bare");
    std::filesystem::create_symlink(fixture_bin + "/greet", dir + "/bare/greet");
  }
  void TearDown() override { std::filesystem::remove_all(dir); }

  std::string expand(std::string arg) const {
    for (const auto& [marker, by] : {std::pair{"@TMP@", dir}, {"@FIX@", fixtures}})
      for (size_t at; (at = arg.find(marker)) != std::string::npos;)
        arg.replace(at, std::string(marker).size(), by);
    return arg;
  }
  process_result run(const std::vector<std::string>& args,
                     std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = runner_command();
    for (const auto& a : args)
      argv.push_back(expand(a));
    env.push_back("PID_FILE=" + dir + "/pids");
    return run_process(argv, "", 120, env);
  }

  std::string dir;
};

// The fixture case files and bin dir, as arguments of run().
inline const std::string mixed = "@FIX@/mixed.cases", caps = "@FIX@/capabilities.cases",
                         processes = "@FIX@/processes.cases", silent = "@FIX@/silent.cases",
                         bin = fixture_bin, expect = "@FIX@/expect", causes = "@FIX@/causes.cases",
                         series = "@FIX@/series.cases", trials = "@FIX@/trials.cases";
// A printed row's result word, whichever it is.
inline const std::string any_row =
    " (PASS|FLAKYPASS|FAIL|XFAIL|XPASS|TIMEOUT|UNSUPPORTED|SKIPPED|UNRESOLVED) ";
