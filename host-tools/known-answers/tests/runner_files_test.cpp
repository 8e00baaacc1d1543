// The files the runner reads and writes: case files and reports that are no
// files or would overwrite one another, outputs written whole, logs, the
// working folders and the programs' folder.
#include "runner_fixture.h"

namespace {

// The cause sits 6000 bytes into standard error: the report keeps the
// head, the tail and the sizes, the log the whole; the program ran in a
// folder of its own, removed afterwards unless --keep-work.
TEST_F(RunnerTest, KeepsTheCauseAndRunsEachCaseInAFolderOfItsOwn) {
  const std::string json = dir + "/report.json", logs = dir + "/logs", tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  process_result r =
      run({"--bin-dir", bin, "--json", json, "--log-dir", logs, "--filter", "scribbler", causes},
          {"TMPDIR=" + tmp});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& c = report["cases"][0];
  EXPECT_EQ(c["stderr_bytes"], 6000 + 25);
  EXPECT_EQ(c["stderr"].get<std::string>().size(), 4096u);
  const std::string tail = c["stderr_tail"];
  EXPECT_EQ(tail.size(), 4096u);
  EXPECT_EQ(tail.substr(tail.size() - 24), "missing system call 243\n");
  EXPECT_TRUE(c["stdout_tail"].is_null());
  const std::string work =
      c["stdout"].get<std::string>().substr(0, c["stdout"].get<std::string>().size() - 1);
  EXPECT_EQ(work.rfind(tmp + "/known-answers-", 0), 0u) << work;
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_FALSE(c.contains("work_dirs"));
  const std::string log = read_file(c["log"]);
  EXPECT_NE(log.find("command: "), std::string::npos) << log;
  EXPECT_NE(log.find(std::string(6000, 'x') + "\nmissing system call 243\n"), std::string::npos);

  run({"--keep-work", "--bin-dir", bin, "--json", json, "--filter", "scribbler", causes},
      {"TMPDIR=" + tmp});
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  const std::string kept = report["cases"][0]["work_dirs"][0];
  EXPECT_TRUE(std::filesystem::exists(kept + "/left-behind")) << kept;
}

// A table that cannot be written is a failed run, not a silent one.
TEST_F(RunnerTest, AFailedWriteOfTheTableIsAFailure) {
  std::vector<std::string> argv{"/bin/sh", "-c", "\"$@\" >/dev/full", "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const std::string word : {"--bin-dir", bin.c_str(), "--filter", "pass"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  process_result r = run_process(argv, "", 60);
  EXPECT_EQ(exit_status(r), 1) << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes,
                                "^known-answers: cannot write the table to "
                                "standard output: No space left on device$"))
      << r.stderr_bytes;
}

// A ':' in the programs' folder does not split a library path that names
// it (the counted-call rows' LD_LIBRARY_PATH), and what stands in for the
// folder there is gone after the run.
TEST_F(RunnerTest, AColonInTheProgramsFolderKeepsLibraryPathsWhole) {
  const std::string colon = dir + "/bin:dir", tmp = dir + "/tmp";
  std::filesystem::create_directories(colon + "/host-preload");
  std::filesystem::create_directory(tmp);
  std::filesystem::create_symlink(fixture_bin + "/library-path", colon + "/library-path");
  std::ofstream(dir + "/paths.cases")
      << "case library-path\nrun library-path\nenv LD_LIBRARY_PATH=@OUT@:@OUT@/host-preload\n"
         "stdout \"folder\\nfolder\\n\"\n";
  std::vector<std::string> argv = runner_command();
  for (const auto& word : {"--bin-dir", colon.c_str()})
    argv.push_back(word);
  argv.push_back(dir + "/paths.cases");
  process_result r = run_process(argv, "", 60, {"TMPDIR=" + tmp});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^library-path +PASS")) << r.stdout_bytes;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A FIFO would block the runner until something writes to it.
TEST_F(RunnerTest, AFifoAsCaseFileIsRefused) {
  const std::string fifo = dir + "/fifo.cases";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  process_result r = run({"--bin-dir", bin, fifo});
  EXPECT_EQ(exit_status(r), 2);
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "fifo.cases: not a regular file$"))
      << r.stderr_bytes;
}

TEST_F(RunnerTest, AReportThatWouldOverwriteACaseFileIsRefused) {
  const std::string cases = dir + "/copy.cases";
  std::filesystem::copy_file(fixtures + "/mixed.cases", cases);
  const std::string before = read_file(cases);
  for (const char* flag : {"--json", "--junit"}) {
    process_result r = run({"--bin-dir", bin, flag, dir + "/./copy.cases", cases});
    EXPECT_EQ(exit_status(r), 2) << flag;
    EXPECT_TRUE(has_line_matching(r.stderr_bytes, std::string("^known-answers: ") + flag +
                                                      " file .* is the case file .*copy.cases$"))
        << r.stderr_bytes;
    EXPECT_EQ(read_file(cases), before) << flag;
  }
}

// Every reader refuses a FIFO, without waiting for a writer, and a folder
// where it takes a file.
TEST_F(RunnerTest, EveryReaderRefusesAFifoAndAFolder) {
  const std::string fifo = dir + "/fifo", good = dir + "/good.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(good) << R"({"cases": [{"name": "a", "result": "PASS"}]})";
  const std::vector<std::pair<std::vector<std::string>, std::string>> readers = {
      {{"compare", good, fifo}, "fifo: not a regular file"},
      {{"compare", fifo, good}, "fifo: not a regular file"},
      {{"expect", fifo}, "fifo: not a regular file"},
      {{"merge", fifo, "--json", dir + "/merged.json"}, "fifo: not a regular file"},
      {{"report", fifo}, "fifo: not a regular file"},
      {{"--costs", fifo, "--bin-dir", bin, mixed}, "fifo: not a regular file"},
      {{"--expect", fifo, "--bin-dir", bin, mixed}, "fifo: not a regular file"},
      {{"--expect", dir, "--bin-dir", bin, mixed}, ": a folder, not an expectations file"},
      {{"/dev/null", "--bin-dir", bin}, "/dev/null: not a regular file"},
  };
  for (const auto& [args, says] : readers) {
    std::vector<std::string> argv = runner_command();
    for (const auto& a : args)
      argv.push_back(expand(a));
    process_result r = run_process(argv, "", 10);
    EXPECT_FALSE(r.timed_out) << args[0];
    EXPECT_EQ(exit_status(r), 2) << args[0] << " " << args[1] << "\n" << r.stderr_bytes;
    EXPECT_NE(r.stderr_bytes.find(says), std::string::npos) << r.stderr_bytes;
  }
}

// No output goes over an input (a case file: above): an --expect file,
// the other report, a shard's report, the report a page is made of. --costs is read
// before anything runs, so its report may be the one --json writes.
TEST_F(RunnerTest, NoOutputOverwritesAnInput) {
  const std::string cases = dir + "/copy.cases", list = dir + "/copy.expect";
  std::filesystem::copy_file(fixtures + "/mixed.cases", cases);
  std::filesystem::copy_file(fixtures + "/expect/mixed.expect", list);
  const std::string report = dir + "/report.json";
  ASSERT_EQ(exit_status(run({"--bin-dir", bin, "--json", report, "--filter", "pass", cases})), 0);
  const std::map<std::string, std::string> before = {
      {cases, read_file(cases)}, {list, read_file(list)}, {report, read_file(report)}};
  const std::string same = dir + "/same.out";
  const struct {
    std::vector<std::string> args;
    std::string says;
  } refused[] = {
      {{"--bin-dir", bin, "--expect", list, "--json", list, cases},
       "--json file .*copy.expect is the --expect file"},
      {{"--bin-dir", bin, "--json", same, "--junit", same, cases},
       "--json and --junit name one file"},
      {{"merge", report, "--json", report}, "--json file .*report.json is the report"},
      {{"merge", report, "--json", dir + "/all.json", "--junit", report},
       "--junit file .*report.json is the report"},
      {{"report", report, "--html", dir + "/./report.json"}, "--html file .* is the report"},
  };
  for (const auto& r : refused) {
    process_result p = run(r.args);
    EXPECT_EQ(exit_status(p), 2) << r.says << "\n" << p.stdout_bytes;
    EXPECT_TRUE(has_line_matching(p.stderr_bytes, r.says)) << r.says << "\n" << p.stderr_bytes;
    for (const auto& [path, text] : before)
      EXPECT_EQ(read_file(path), text) << r.says << ": " << path;
  }
  EXPECT_FALSE(std::filesystem::exists(same));
  EXPECT_FALSE(std::filesystem::exists(dir + "/all.json"));
  // The costs are read first: the report may then be written over.
  process_result again =
      run({"--bin-dir", bin, "--costs", report, "--json", report, "--filter", "env", cases});
  EXPECT_EQ(exit_status(again), 0) << again.stderr_bytes;
  EXPECT_NE(read_file(report).find("\"fixture/env\""), std::string::npos);
}

// Every output is written whole or not at all: under a file size limit the
// write fails, the report there before stays as it was and no partial file
// is left. What is not a regular file is written directly; a symlink's
// target is replaced, the link kept; the early check makes no file.
TEST_F(RunnerTest, OutputsAreWrittenWholeOrNotAtAll) {
  const std::string old_json = dir + "/old.json", old_xml = dir + "/old.xml";
  std::ofstream(old_json) << "the report before\n";
  std::ofstream(old_xml) << "the report before\n";
  auto only_these = [&](const std::set<std::string>& names) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      found.insert(e.path().filename().string());
    return found == names;
  };
  const std::set<std::string> there = {"empty.cases", "bin", "bare", "old.json", "old.xml"};
  if (is_executable("prlimit")) {
    const std::vector<std::vector<std::string>> writers = {
        {"--bin-dir", bin, "--json", old_json, "--junit", old_xml, mixed},
        {"--bin-dir", bin, "--junit", old_xml, mixed}};
    for (const auto& args : writers) {
      std::vector<std::string> argv = {"prlimit", "--fsize=1000", "--"};
      for (const auto& w : runner_command())
        argv.push_back(w);
      for (const auto& a : args)
        argv.push_back(expand(a));
      process_result r = run_process(argv, "", 60);
      EXPECT_EQ(exit_status(r), 2) << r.stderr_bytes;
      EXPECT_TRUE(has_line_matching(
          r.stderr_bytes, "^known-answers: cannot write .*/old\\.(json|xml): File too large$"))
          << r.stderr_bytes;
      EXPECT_EQ(read_file(old_json), "the report before\n");
      EXPECT_EQ(read_file(old_xml), "the report before\n");
      EXPECT_TRUE(only_these(there));
    }
    const std::string shard = dir + "/shard.json";
    ASSERT_EQ(exit_status(run({"--bin-dir", bin, "--json", shard, mixed})), 1);
    std::vector<std::string> argv = {"prlimit", "--fsize=1000", "--"};
    for (const auto& w : runner_command())
      argv.push_back(w);
    for (const std::string& w : {std::string("merge"), shard, std::string("--json"), old_json})
      argv.push_back(w);
    process_result merged = run_process(argv, "", 60);
    EXPECT_EQ(exit_status(merged), 2) << merged.stderr_bytes;
    EXPECT_EQ(read_file(old_json), "the report before\n");
    std::filesystem::remove(shard);
    EXPECT_TRUE(only_these(there));
  }
  process_result direct =
      run({"--bin-dir", bin, "--json", "/dev/stdout", "--filter", "pass", mixed});
  EXPECT_EQ(exit_status(direct), 0) << direct.stderr_bytes;
  EXPECT_NE(direct.stdout_bytes.find("\"cases\": ["), std::string::npos) << direct.stdout_bytes;

  std::filesystem::create_symlink("old.json", dir + "/link.json");
  EXPECT_EQ(
      exit_status(run({"--bin-dir", bin, "--json", dir + "/link.json", "--filter", "pass", mixed})),
      0);
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.json"));
  EXPECT_NE(read_file(old_json).find("\"cases\": ["), std::string::npos);

  process_result refused = run({"--bin-dir", bin, "--json", dir + "/never.json", "--junit",
                                dir + "/never.xml", "--filter", "nothing-like-this", mixed});
  EXPECT_EQ(exit_status(refused), 2);
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.xml"));
}

// Each row's log is a file of its own, also for names that differ only
// in what a file name cannot hold, and for a name too long for one.
TEST_F(RunnerTest, EachRowHasALogOfItsOwn) {
  const std::string long_name = "long/" + std::string(300, 'x');
  {
    std::ofstream table(dir + "/alike.cases");
    for (const std::string& name :
         {std::string("c/a b"), std::string("c/a_b"), std::string("c/a?b"), long_name})
      table << "case \"" << name << "\"\nrun greet b\nstdout \"hello, b\\n\"\n";
  }
  const std::string json = dir + "/report.json", logs = dir + "/logs";
  process_result r =
      run({"--bin-dir", bin, "--log-dir", logs, "--json", json, "@TMP@/alike.cases"});
  ASSERT_EQ(exit_status(r), 0) << r.stdout_bytes << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  std::set<std::string> files;
  for (const auto& c : report["cases"]) {
    ASSERT_TRUE(c.contains("log")) << c["name"];
    const std::string log = c["log"];
    files.insert(log);
    EXPECT_EQ(read_file(log).rfind("case " + c["name"].get<std::string>() + " (", 0), 0u) << log;
  }
  EXPECT_EQ(files.size(), 4u);
}

// A log that cannot be written (a file size limit here, a full disk
// elsewhere) is said, not named in the report, and leaves no file.
TEST_F(RunnerTest, ALogThatCannotBeWrittenIsSaidAndNotNamed) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string json = dir + "/report.json", logs = dir + "/logs";
  std::vector<std::string> argv = {"prlimit", "--fsize=200000", "--"};
  for (const auto& w : runner_command())
    argv.push_back(w);
  for (const std::string& w :
       {std::string("--bin-dir"), bin, std::string("--log-dir"), logs, std::string("--json"), json,
        std::string("--filter"), std::string("flood"), expand(processes)})
    argv.push_back(w);
  process_result r = run_process(argv, "", 60);
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes,
                                "^known-answers: the log of processes/flood: "
                                "cannot write .*: File too large$"))
      << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  for (const auto& c : report["cases"])
    EXPECT_FALSE(c.contains("log")) << c["name"];
  EXPECT_TRUE(std::filesystem::is_empty(logs));
}

TEST_F(RunnerTest, KeepWorkNamesEveryFolderItKept) {
  const std::string json = dir + "/report.json", tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  process_result r = run({"--keep-work", "--repeat", "3", "--bin-dir", bin, "--json", json,
                          "--filter", "fixture/pass", mixed},
                         {"TMPDIR=" + tmp});
  EXPECT_EQ(exit_status(r), 0) << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  std::set<std::string> kept;
  for (const auto& c : report["cases"])
    if (c.contains("work_dirs"))
      for (const auto& w : c["work_dirs"])
        kept.insert(w.get<std::string>());
  std::set<std::string> there;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    there.insert(e.path().string());
  EXPECT_EQ(kept.size(), 3u);
  EXPECT_EQ(kept, there);
}

// A TMPDIR where no working folder can be made stops the run before any
// case runs, rather than run the cases here.
TEST_F(RunnerTest, ATmpdirThatCannotBeUsedStopsTheRun) {
  std::ofstream(dir + "/a-file") << "x";
  for (const std::string& tmp : {dir + "/none", dir + "/a-file"}) {
    process_result r = run({"--bin-dir", bin, "--filter", "pass", mixed}, {"TMPDIR=" + tmp});
    EXPECT_EQ(exit_status(r), 2) << tmp << "\n" << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stderr_bytes,
                                  "^known-answers: TMPDIR .* is not a folder this "
                                  "runner can write to"))
        << r.stderr_bytes;
    EXPECT_FALSE(has_line_matching(r.stdout_bytes, any_row)) << r.stdout_bytes;
  }
}

}  // namespace
