// The processes the runner starts and ends: what a case leaves running, the
// machine's limits on threads and descriptors, cases that signal their
// keeper, and stops of the runner.
#include "runner_fixture.h"

namespace {

TEST_F(RunnerTest, EndsWhatACaseLeavesRunningEvenInANewSession) {
  // qemu-user, for one, implements no child subreaper.
  if (!child_subreaper_available()) GTEST_SKIP() << "this system has no child subreaper";
  process_result r = run({"--bin-dir", bin, "--filter", "leaver", processes});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  std::vector<pid_t> left = pids_in(dir + "/pids");
  ASSERT_EQ(left.size(), 2u);
  for (pid_t pid : left)
    EXPECT_FALSE(process_exists(pid)) << pid;
}

// With no thread to be had (a process limit), the rows still run, one
// after another, and the runner says why.
TEST_F(RunnerTest, RunsTheRowsWhenNoThreadCanBeStarted) {
  if (runner_command().size() > 1)
    GTEST_SKIP() << "the preload is for this machine, not for the emulated runner";
  std::vector<std::string> argv = runner_command();
  for (const std::string word : {"--bin-dir", bin.c_str(), "--filter", "pass", "--filter", "env"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  // By its bare name through the library path: LD_PRELOAD splits at
  // blanks, and the build may sit in a path with spaces.
  const std::string preload = NO_THREADS_PRELOAD;
  const size_t slash = preload.rfind('/');
  process_result r = run_process(
      argv, "", 60,
      {"LD_PRELOAD=" + preload.substr(slash + 1), "LD_LIBRARY_PATH=" + preload.substr(0, slash)});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^2 passed, 0 failed")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: cannot start a thread"))
      << r.stderr_bytes;
}

// As many jobs as the descriptor limit allows, not as asked.
TEST_F(RunnerTest, FitsTheJobsToTheDescriptorLimit) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  {
    std::ofstream cases(dir + "/many.cases");
    for (int i = 0; i < 30; ++i)
      cases << "case many/" << i << "\nrun greet b\nstdout \"hello, b\\n\"\n";
  }
  std::vector<std::string> argv{"prlimit", "--nofile=80", "--"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const std::string word : {"--bin-dir", bin.c_str(), "--jobs", "200"})
    argv.push_back(word);
  argv.push_back(dir + "/many.cases");
  process_result r = run_process(argv, "", 120);
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^30 passed, 0 failed")) << r.stdout_bytes;
}

// A case may signal, stop or kill the process that keeps it (a program
// that notifies its parent with SIGUSR1, say): its time limit still ends
// it, at once, with everything it started.
TEST_F(RunnerTest, ACaseThatSignalsItsKeeperIsStillEndedAtItsTimeLimit) {
  process_result r = run({"--bin-dir", bin, "--filter", "signals-its-parent/", processes});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  for (const std::string signal : {"USR1", "TERM", "STOP"})
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^processes/signals-its-parent/" + signal +
                                                      " +TIMEOUT .* timed out after 1 s, ended$"))
        << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^processes/signals-its-parent/KILL +UNRESOLVED +the process that "
                                "keeps the case was killed by SIGKILL$"))
      << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^0 passed, 0 failed, 3 timed out, 0 "
                                "unsupported, [0-9]+ skipped, 1 unresolved$"));
  // Each sleep would hold the row's output for a minute.
  EXPECT_LT(r.wall_seconds, 30);
  // A killed keeper's orphans go to the next subreaper up.
  if (!child_subreaper_available()) return;
  std::vector<pid_t> left = pids_in(dir + "/pids");
  EXPECT_EQ(left.size(), 4u);
  for (pid_t pid : left)
    EXPECT_FALSE(process_exists(pid)) << pid;
}

// Starts the runner in the background from a shell on the rows `filter`
// and fixture/pass, signals it once the sleeper has written its pid and the
// quick case's row is printed, and prints the runner's exit status and
// then whether the sleeper is gone (or a zombie) within two seconds.
process_result interrupt_runner(const std::string& dir, const std::string& signal,
                                const std::string& json, const std::string& filter = "timeout") {
  const std::string script =
      "\"$@\" >\"$PID_FILE.out\" & runner=$!\n"
      "until [ -s \"$PID_FILE\" ] && grep -q '^fixture/pass ' \"$PID_FILE.out\"; do\n"
      "  sleep 0.05\n"
      "done\n"
      // (a row that signals its keeper does so right after the pid)
      "sleep 0.2\n"
      "kill -" +
      signal +
      " $runner\n"
      "wait $runner; echo \"status $?\"\n"
      "pid=$(head -n 1 \"$PID_FILE\"); i=0\n"
      "while [ $i -lt 100 ]; do\n"
      "  s=$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null)\n"
      "  case \"$s\" in ''|Z) break;; esac; sleep 0.02; i=$((i+1))\n"
      "done\n"
      "echo \"sleeper ${s:-gone}\"\n";
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  const std::string junit = json + ".xml";
  for (const auto& word :
       {"--bin-dir", fixture_bin.c_str(), "--jobs", "2", "--json", json.c_str(), "--junit",
        junit.c_str(), "--filter", filter.c_str(), "--filter", "pass"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  argv.push_back(fixtures + "/processes.cases");
  return run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
}

TEST_F(RunnerTest, ASignalEndsEveryCaseReportsWhatFinishedAndEndsTheRunner) {
  for (auto [name, number] : {std::pair{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}}) {
    std::filesystem::remove(dir + "/pids");
    std::filesystem::remove(dir + "/pids.out");
    const std::string json = dir + "/report.json";
    process_result r = interrupt_runner(dir, name, json);
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status " + std::to_string(128 + number) + "$"))
        << name << "\n"
        << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << r.stdout_bytes;
    auto report = nlohmann::json::parse(read_file(json), nullptr, false);
    ASSERT_TRUE(report.is_object()) << name;
    EXPECT_EQ(report["meta"]["stopped_by"], std::string("SIG") + name);
    // The row the stop ended is there as not run, in every report.
    const std::string not_run = std::string("not run: the run was stopped by SIG") + name;
    std::vector<std::string> reported;
    for (const auto& c : report["cases"])
      if (c["result"] != "SKIPPED")
        reported.push_back(c["name"].get<std::string>() + " " + c["result"].get<std::string>() +
                           " " + c["detail"].get<std::string>());
    EXPECT_EQ(reported, (std::vector<std::string>{"fixture/pass PASS ",
                                                  "processes/timeout UNRESOLVED " + not_run}))
        << name;
    EXPECT_EQ(report["meta"]["totals"]["unresolved"], 1) << name;
    const std::string table = read_file(dir + "/pids.out");
    EXPECT_TRUE(has_line_matching(table, "^processes/timeout +UNRESOLVED +" + not_run + "$"))
        << table;
    EXPECT_TRUE(has_line_matching(
        table, std::string("^stopped by SIG") + name + ": 1 selected row did not finish"))
        << table;
    EXPECT_TRUE(has_line_matching(table, "^1 passed, 0 failed, .*1 unresolved$")) << table;
    const std::string xml = read_file(json + ".xml");
    EXPECT_NE(xml.find("errors=\"1\""), std::string::npos) << xml;
    EXPECT_NE(xml.find("<error message=\"" + not_run), std::string::npos) << xml;
  }
}

// The table is still being printed when the stop comes: the runner's
// standard output is a pipe that is read only once the runner has been
// signalled and the last row's program has been ended. Rows after the
// first long one are as wide as it, so the pipe fills long before the end.
// One job: the sleeper starts, and the stop comes, only once every other
// row has finished, however slow the machine.
TEST_F(RunnerTest, AStopWhileTheTableIsBehindPrintsEveryRowTheUnfinishedAsNotRun) {
  const int quick_rows = 60;
  {
    std::ofstream cases(dir + "/behind.cases");
    cases << "case wide/" << std::string(2000, 'x') << "\nrun greet a\nstdout \"hello, a\\n\"\n";
    for (int i = 0; i < quick_rows - 1; ++i)
      cases << "case quick/" << i << "\nrun greet b\nstdout \"hello, b\\n\"\n";
    cases << "case last/sleeper\nrun sleeper 30\n";
  }
  const std::string script =
      "{ \"$@\" & echo $! >\"$PID_FILE.runner\"; wait $!; echo \"status $?\" "
      ">\"$PID_FILE.status\"; } |\n"
      "{ until [ -s \"$PID_FILE\" ]; do sleep 0.05; done\n"
      "  kill -TERM $(cat \"$PID_FILE.runner\"); pid=$(cat \"$PID_FILE\")\n"
      "  while s=$(cut -d' ' -f3 /proc/$pid/stat 2>/dev/null) && [ \"$s\" != Z ]; do\n"
      "    sleep 0.02\n"
      "  done\n"
      "  sleep 0.5; cat; }\n";
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const auto& word : {"--bin-dir", fixture_bin.c_str(), "--jobs", "1"})
    argv.push_back(word);
  argv.push_back(dir + "/behind.cases");
  process_result r = run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
  EXPECT_EQ(read_file(dir + "/pids.status"), "status 143\n");
  EXPECT_TRUE(
      has_line_matching(r.stdout_bytes, "^stopped by SIGTERM: 1 selected row did not finish"))
      << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(
      r.stdout_bytes, "^last/sleeper +UNRESOLVED +not run: the run was stopped by SIGTERM$"))
      << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^" + std::to_string(quick_rows) +
                                    " passed, 0 failed, 0 unsupported, 0 skipped, 1 unresolved$"));
  int rows = 0;
  std::istringstream lines(r.stdout_bytes);
  for (std::string line; std::getline(lines, line);)
    rows += has_line_matching(line, "^(wide|quick)/[x0-9]+ +PASS +[0-9.]+ s *$");
  EXPECT_EQ(rows, quick_rows) << r.stdout_bytes;
}

// A stop while the capability trials run: no row ran, and each is
// recorded as not run, not with what the ended trial seemed to find.
TEST_F(RunnerTest, AStopDuringTheTrialsRecordsEveryRowAsNotRun) {
  const std::string script =
      "\"$@\" >\"$PID_FILE.out\" & runner=$!\n"
      "until [ -s \"$PID_FILE\" ]; do sleep 0.05; done\n"
      "kill -TERM $runner; wait $runner; echo \"status $?\"\n";
  // A tool that never ends the running trial, and says when it is in it.
  const std::string tool =
      "case \"$1\" in */capability-run) echo $$ >\"$PID_FILE\"; exec sleep 60;; esac; exec \"$@\"";
  const std::string json = dir + "/report.json", table = fixtures + "/mixed.cases";
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const auto& word :
       {"--bin-dir", bin.c_str(), "--json", json.c_str(), "--filter", "pass", "--filter", "env",
        table.c_str(), "--", "/bin/sh", "-c", tool.c_str(), "sh"})
    argv.push_back(word);
  process_result r = run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 143$")) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object()) << read_file(dir + "/pids.out");
  int not_run = 0;
  for (const auto& c : report["cases"])
    if (c["result"] != "SKIPPED") {
      EXPECT_EQ(c["result"], "UNRESOLVED") << c.dump();
      EXPECT_EQ(c["detail"], "not run: the run was stopped by SIGTERM") << c.dump();
      ++not_run;
    }
  EXPECT_EQ(not_run, 2);
  EXPECT_TRUE(has_line_matching(read_file(dir + "/pids.out"), "^0 passed, .*2 unresolved$"))
      << read_file(dir + "/pids.out");
}

// A runner that cannot end its cases itself (SIGKILL): they end with it,
// a descendant in a session of its own too.
TEST_F(RunnerTest, ACaseDiesWithTheRunner) {
  std::vector<std::string> rows = {"timeout"};
  if (child_subreaper_available()) rows.push_back("session-sleeper");
  for (const auto& row : rows) {
    std::filesystem::remove(dir + "/pids");
    std::filesystem::remove(dir + "/pids.out");
    process_result r = interrupt_runner(dir, "KILL", dir + "/report.json", row);
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 137$")) << row << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << row << r.stdout_bytes;
  }
}

// A stop of the runner still ends a case that signalled its keeper.
TEST_F(RunnerTest, AStopEndsACaseThatSignalledItsKeeper) {
  process_result r = interrupt_runner(dir, "TERM", dir + "/report.json", "notifies-its-parent");
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 143$")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << r.stdout_bytes;
  EXPECT_LT(r.wall_seconds, 30);
}

// Under any descriptor limit the rows run, or the runner says why not.
TEST_F(RunnerTest, UnderALowDescriptorLimitTheRowsRunOrTheRunnerSaysWhy) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  for (int limit : {10, 20, 32, 40, 64}) {
    std::vector<std::string> argv = {"prlimit", "--nofile=" + std::to_string(limit), "--"};
    for (const auto& w : runner_command())
      argv.push_back(w);
    for (const std::string& w :
         {std::string("--bin-dir"), bin, std::string("--filter"), std::string("pass"),
          std::string("--filter"), std::string("env"), expand(mixed)})
      argv.push_back(w);
    process_result r = run_process(argv, "", 60);
    if (exit_status(r) == 2) {
      EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: a limit of " +
                                                        std::to_string(limit) +
                                                        " open files \\(ulimit -n\\) is too few"))
          << limit << ": " << r.stderr_bytes;
      EXPECT_LT(limit, 32);
    } else {
      EXPECT_EQ(exit_status(r), 0) << limit << ": " << r.stdout_bytes << r.stderr_bytes;
      EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^2 passed, 0 failed")) << r.stdout_bytes;
    }
  }
}

}  // namespace
