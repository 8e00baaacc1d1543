// The runner's reports and the commands that read them: JSON, JUnit, the
// trials' findings, the reproducer, the figures, retries, compare, history,
// expect, and the readers' refusals.
#include "runner_fixture.h"

namespace {

// The whole mixed table runs under the wrapper `env`, which changes nothing, so the report can be
// checked against known results. The run must end with 1, because some rows fail; any other status
// stops the test before the report is read.
TEST_F(RunnerTest, WritesEveryFieldOfEachCaseAndTheRunAsJson) {
  const std::string json = dir + "/report.json";
  process_result r = run({"--bin-dir", bin, "--json", json, mixed, "--", "env"});
  ASSERT_EQ(exit_status(r), 1) << r.stderr_bytes;
  // With the last argument false, text that is not JSON gives a discarded value instead of an
  // exception. The check for an object on the next line then fails and stops the test before
  // anything is looked up in it.
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& meta = report["meta"];
  for (const char* key : {"runner_version", "date", "host", "kernel", "processor", "usable_cores",
                          "wrapper", "wrapper_version", "commit", "jobs"})
    EXPECT_TRUE(meta.contains(key)) << key;
  // The words after `--` are kept as a list, not as one joined string, so a wrapper with arguments
  // or blanks could be told apart.
  EXPECT_EQ(meta["wrapper"], nlohmann::json::array({"env"}));
  EXPECT_GE(meta["usable_cores"].get<int>(), 1);
  // Of the seven rows two pass and one is skipped, which leaves the four that fail or cannot be
  // run and give the run its status 1.
  EXPECT_EQ(meta["totals"]["passed"], 2);
  EXPECT_EQ(meta["totals"]["skipped"], 1);

  // Indexing by name frees the checks below from the order of the rows. Two rows of one name would
  // fall together here and bring the count below seven.
  std::map<std::string, nlohmann::json> cases;
  for (const auto& c : report["cases"])
    cases[c["name"]] = c;
  ASSERT_EQ(cases.size(), 7u);
  const auto& fail = cases["fixture/fail-byte"];
  EXPECT_EQ(fail["result"], "FAIL");
  // The command is recorded as it was started: the wrapper first, then the program's full path in
  // the bin dir, then the row's arguments.
  EXPECT_EQ(fail["command"], nlohmann::json::array({"env", fixture_bin + "/greet", "world"}));
  // Expected and actual status agree here, so the FAIL comes from the output alone: the program
  // printed `hello, world` where the row wants another text. The signal is null because the
  // program exited by itself.
  EXPECT_EQ(fail["expected_status"], 0);
  EXPECT_EQ(fail["actual_status"], 0);
  EXPECT_TRUE(fail["signal"].is_null());
  EXPECT_EQ(fail["stdout"], "hello, world\n");
  EXPECT_EQ(fail["stderr"], "");
  EXPECT_GT(fail["wall_seconds"].get<double>(), 0);
  EXPECT_GE(fail["cpu_seconds"].get<double>(), 0);
  EXPECT_GT(fail["max_rss_kib"].get<int64_t>(), 0);
  // The status is recorded as the program gave it. This row passes with 3, so a nonzero status
  // does not by itself mean a failure.
  EXPECT_EQ(cases["fixture/pass"]["actual_status"], 3);
  EXPECT_EQ(cases["fixture/heavy"]["result"], "SKIPPED");
  EXPECT_EQ(cases["fixture/missing-program"]["result"], "UNRESOLVED");
  // A program that was never started has no exit status, and null keeps that apart from a real 0.
  EXPECT_TRUE(cases["fixture/missing-program"]["actual_status"].is_null());
}

TEST_F(RunnerTest, WritesJUnitThatTheSchemaAccepts) {
  if (!is_executable("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const std::string xml = dir + "/report.xml";
  // The status is not looked at, since rows of this table fail on purpose. What counts is the file
  // that was written, first its structure and then its texts.
  run({"--bin-dir", bin, "--junit", xml, mixed});
  process_result valid =
      run_process({"xmllint", "--noout", "--schema", fixtures + "/junit.xsd", xml}, "", 30);
  EXPECT_EQ(exit_status(valid), 0) << valid.stderr_bytes;
  const std::string text = read_file(xml);
  EXPECT_NE(text.find("<testcase classname=\"greet\" name=\"fixture/fail-byte\""),
            std::string::npos);
  // Two escapings meet in this message. The newline of the expected output is already shown as a
  // backslash and an n in the detail, and the quotes around it become `&quot;` so that they do not
  // end the attribute.
  EXPECT_NE(text.find("<failure message=\"stdout line 1: expected &quot;hello, there\\n&quot;"),
            std::string::npos)
      << text;
  EXPECT_NE(text.find("<error message=\"no program "), std::string::npos);
  // There is no wrapper in this run, so the heavy row is run and nothing is skipped. Wrong output
  // counts as a failure and a program that cannot be run as an error: 7 rows less 2 and 2 leaves 3
  // that passed.
  EXPECT_NE(text.find("tests=\"7\" failures=\"2\" errors=\"2\" skipped=\"0\""), std::string::npos);
}

// The tool `true` ignores its arguments, prints nothing and exits with 0. A row that expects just
// that would seem to pass, so the runner relies on a trial program of its own, which exits with
// 200: a status of 0 shows that the tool did not run it.
TEST_F(RunnerTest, ReportsAFailureForAToolThatRunsNothing) {
  const std::string json = dir + "/report.json", xml = dir + "/report.xml";
  process_result r = run({"--bin-dir", bin, "--json", json, "--junit", xml, silent, "--", "true"});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  // The same sentence must appear as the row's detail, as the trial's evidence and in the JUnit
  // message. It holds no quotes or other characters that JSON or XML would escape, so it can be
  // put into the expected texts as it is.
  const std::string evidence =
      "under this tool our trial program did not run as written (status 0 where it exits 200, no "
      "output)";
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["meta"]["totals"]["passed"], 0);
  EXPECT_EQ(report["meta"]["totals"]["failed"], 1);
  ASSERT_EQ(report["cases"].size(), 1u);
  EXPECT_EQ(report["cases"][0]["result"], "FAIL");
  EXPECT_EQ(report["cases"][0]["detail"], evidence);
  EXPECT_EQ(report["meta"]["capabilities"],
            nlohmann::json::parse(R"([{"name": "run", "result": "fault", "evidence": ")" +
                                  evidence + "\"}]"));
  EXPECT_NE(read_file(xml).find("<failure message=\"" + evidence + "\""), std::string::npos)
      << read_file(xml);
}

// Each trial the rows needed, in the trials' order after the running one,
// and what the build states it was built without; nothing natively.
TEST_F(RunnerTest, WritesWhatEachTrialFoundInTheJson) {
  const std::string json = dir + "/report.json";
  // The bin dir made in SetUp holds the running trial but not the one for the table, and states
  // that it was built without avx. One run therefore gives three different results: present,
  // unresolved and built-without.
  process_result r = run({"--bin-dir", "@TMP@/bin", "--json", json, "--filter", "nothing",
                          "--filter", "avx", "--filter", "table", caps, "--", "env"});
  // A trial program that is missing leaves its question open, and the run ends with 1. In the next
  // run the trial does run and finds that the tool lacks the mapping, and that run ends with 0.
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& found = report["meta"]["capabilities"];
  ASSERT_EQ(found.size(), 3u) << found.dump(2);
  EXPECT_EQ(
      found[0],
      nlohmann::json::parse(
          R"j({"name": "run", "result": "present", "evidence": "status 200, stdout \"ran\""})j"));
  EXPECT_EQ(found[1]["name"], "maps-0x04000000");
  EXPECT_EQ(found[1]["result"], "unresolved");
  EXPECT_TRUE(has_line_matching(found[1]["evidence"], "capability-map-table is missing$"))
      << found[1];
  // The raw string needs a delimiter of its own, here `j`: the evidence ends in a parenthesis
  // followed by a quote, which would close a plain raw string in the middle of the JSON.
  EXPECT_EQ(found[2], nlohmann::json::parse(R"j({"name": "avx", "result": "built-without",
      "evidence": "the build states it was built without it (built-without)"})j"));

  // Now with the full bin dir and a tool under which the mapping fails. The finding is `missing`,
  // with the address asked for and the one received in its evidence. Comparing whole arrays checks
  // the order of the trials too.
  r = run({"--bin-dir", bin, "--json", json, "--filter", "ptrace", "--filter", "table", caps, "--",
           "@FIX@/tools/table-taken"});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  EXPECT_EQ(report["meta"]["capabilities"], nlohmann::json::parse(R"([
      {"name": "run", "result": "present", "evidence": "status 200, stdout \"ran\""},
      {"name": "needs-ptrace", "result": "present", "evidence": "status 0, stdout \"ptrace\""},
      {"name": "maps-0x04000000", "result": "missing", "evidence":
       "under this tool mapping the dispatch table at 0x04000000 fails: mmap at 0x4000000 gave 0x4a86000"}])"));

  // Each run writes to the same path again, so a report has to be read before the next run starts.
  r = run({"--bin-dir", bin, "--json", json, caps});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  EXPECT_EQ(report["meta"]["capabilities"], nlohmann::json::array());
}

// The failing row is run again from nothing but the line that --verbose prints. The rerun has to
// give what the program really printed, `hello, world`, and not what the row expected.
TEST_F(RunnerTest, VerbosePrintsACommandThatReproducesTheFailure) {
  process_result r =
      run({"--verbose", "--bin-dir", bin, "--filter", "fail-byte", mixed, "--", "env"});
  std::string line;
  std::istringstream lines(r.stdout_bytes);
  const std::string marker = "    reproduce: ";
  // `rfind` with position 0 tests for a prefix. Should several lines carry the marker, the last
  // one is kept; if none does, `line` stays empty and the assertion below prints the runner's
  // output.
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(marker, 0) == 0) line = l.substr(marker.size());
  ASSERT_FALSE(line.empty()) << r.stdout_bytes;
  // The line goes to a shell exactly as printed, so it must be a complete command with its quoting
  // right.
  process_result again = run_process({"/bin/sh", "-c", line}, "", 30);
  EXPECT_EQ(again.stdout_bytes, "hello, world\n") << line;
  // The rows that ran, not those outside the selection.
  EXPECT_FALSE(has_line_matching(r.stdout_bytes, "^fixture/pass ")) << r.stdout_bytes;
}

// Input that starts with '-' is no option of the reproducer's printf.
TEST_F(RunnerTest, VerboseReproducesInputThatStartsWithADash) {
  std::filesystem::create_symlink("/bin/cat", dir + "/bare/cat");
  // `cat` gives back `-n 5` while the row expects `x`, so the row is sure to fail and a reproducer
  // is printed. What that command prints then shows whether the input came through whole, its
  // leading dash and newline included.
  std::ofstream(dir + "/dash.cases") << "case dash\nrun cat\nstdin \"-n 5\\n\"\nstdout \"x\"\n";
  process_result r = run({"--verbose", "--bin-dir", "@TMP@/bare", "@TMP@/dash.cases"});
  std::string line;
  std::istringstream lines(r.stdout_bytes);
  const std::string marker = "    reproduce: ";
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(marker, 0) == 0) line = l.substr(marker.size());
  ASSERT_FALSE(line.empty()) << r.stdout_bytes;
  process_result again = run_process({"/bin/sh", "-c", line}, "", 30);
  EXPECT_EQ(again.stdout_bytes, "-n 5\n") << line << "\n" << again.stderr_bytes;
}

// Besides the run under the tool, each selected row is timed without it, which fills the native,
// tool and slowdown columns. The checks look at the form of the figures and not at their size,
// which depends on the machine.
TEST_F(RunnerTest, ComparesWithNativeRunsAndGivesTheGeometricMean) {
  const std::string json = dir + "/report.json";
  process_result r = run({"--compare-native", "--repeat", "3", "--bin-dir", bin, "--json", json,
                          "--filter", "pass", "--filter", "env", mixed, "--", "env"});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^case +result +native +tool +slowdown +detail$"));
  EXPECT_TRUE(
      has_line_matching(r.stdout_bytes, "^fixture/pass +PASS +[0-9.]+ s +[0-9.]+ s +[0-9.]+x"))
      << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  EXPECT_TRUE(report["meta"]["slowdown_geometric_mean"].is_number());
  // Rows outside the filters are in the report too, as SKIPPED, and so the check for PASS picks
  // out the two that ran.
  for (const auto& c : report["cases"])
    if (c["result"] == "PASS") {
      EXPECT_TRUE(c["native_cpu_seconds"].is_number()) << c.dump();
      EXPECT_TRUE(c["slowdown"].is_number()) << c.dump();
    }
}

// Slowdowns only for rows that did their work on both sides; every
// repeat's sample is kept; a series gets its fitted figures.
TEST_F(RunnerTest, FiguresAreTakenOnlyOverRowsThatPassedOnBothSides) {
  const std::string json = dir + "/report.json";
  // Four rows are selected: one that fails and the three of a series. The failing one makes the
  // status 1 and must be left out of the mean, which is why the text below speaks of 3 rows.
  process_result r =
      run({"--compare-native", "--repeat", "2", "--bin-dir", bin, "--json", json, "--filter",
           "fail-byte", "--filter", "series/", mixed, "@FIX@/series.cases", "--", "env"});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "geometric mean over the 3 rows that passed on "
                                "both sides: [0-9.]+x \\(repeats [0-9.]+x to"))
      << r.stdout_bytes;
  // The start-up time is fitted to the series and not measured, so for rows this short noise can
  // push it below zero. The pattern allows a minus sign for that reason.
  EXPECT_TRUE(
      has_line_matching(r.stdout_bytes, "^series series/greet, 3 rows: start-up -?[0-9.]+ s"))
      << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  for (const auto& c : report["cases"]) {
    if (c["result"] == "SKIPPED") continue;
    if (c["name"] == "fixture/fail-byte") {
      EXPECT_TRUE(c["slowdown"].is_null()) << c.dump();
      EXPECT_TRUE(c["slowdown_spread"].is_null());
      EXPECT_EQ(c["samples"]["cpu_seconds"].size(), 1u);  // a failing row is not repeated
      EXPECT_TRUE(c["series"].is_null());
    } else {
      EXPECT_TRUE(c["slowdown"].is_number()) << c.dump();
      // Two repeats give two samples, under the tool and natively alike. The spread is a pair with
      // the lower slowdown first.
      EXPECT_EQ(c["samples"]["wall_seconds"].size(), 2u);
      EXPECT_EQ(c["samples"]["native_cpu_seconds"].size(), 2u);
      EXPECT_LE(c["slowdown_spread"][0].get<double>(), c["slowdown_spread"][1].get<double>());
      EXPECT_EQ(c["series"], "series/greet");
      EXPECT_TRUE(c["work"].is_number());
    }
  }
  const auto& figures = report["meta"]["figures"];
  EXPECT_EQ(figures["rows"], 3);
  EXPECT_TRUE(figures["geometric_mean_slowdown"].is_number());
  ASSERT_EQ(figures["series"].size(), 1u);
  EXPECT_EQ(figures["series"][0]["series"], "series/greet");
  EXPECT_EQ(figures["series"][0]["rows"], 3);
  EXPECT_TRUE(figures["series"][0]["startup_seconds"].is_number());
}

// A retry is one more run of every repeat; the row that passes on it is
// FLAKYPASS everywhere, a pass in JUnit that names the failed attempt,
// and no figure.
TEST_F(RunnerTest, ARowThatPassesOnARetryIsFlakyPassInEveryReport) {
  const std::string json = dir + "/report.json", xml = dir + "/report.xml";
  // `env` passes the settings to the tool script as variables. The state path lies in the test's
  // own folder, so no earlier run can have left it behind, and run() replaces the marker in the
  // middle of an argument just as at its start.
  process_result r =
      run({"--retries", "1", "--repeat", "3", "--compare-native", "--json", json, "--junit", xml,
           "--bin-dir", bin, "@FIX@/series.cases", "--", "env", "BREAK_ARG=two", "BREAK_HOW=once",
           "BREAK_STATE=@TMP@/broken-once", "@FIX@/tools/breaks-a-row"});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["meta"]["totals"]["flakypass"], 1);
  EXPECT_EQ(report["meta"]["retries"], 1);
  // The series has three rows. The one that needed a retry is left out, although it passed in the
  // end, which leaves two.
  EXPECT_EQ(report["meta"]["figures"]["rows"], 2);
  for (const auto& c : report["cases"]) {
    if (c["name"] != "series/greet/2") continue;
    EXPECT_EQ(c["result"], "FLAKYPASS");
    // The three samples are the three repeats of the attempt that passed. Those of the failed
    // attempt are not mixed in, or there would be more than three; that attempt is listed by
    // itself under `failed_attempts`.
    EXPECT_EQ(c["samples"]["cpu_seconds"].size(), 3u) << c.dump();
    EXPECT_TRUE(c["slowdown"].is_null()) << c.dump();
    ASSERT_EQ(c["failed_attempts"].size(), 1u) << c.dump();
    EXPECT_EQ(c["failed_attempts"][0]["result"], "FAIL");
  }
  const std::string junit = read_file(xml);
  EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("<system-out>FLAKYPASS: passed on attempt 2; attempt 1: FAIL status 1"),
            std::string::npos)
      << junit;
}

TEST_F(RunnerTest, ComparesTwoReportsAndFailsWhenARowGotWorse) {
  // Writes a small report and returns its path. Row a always passes and varies in its time; row b
  // always takes 1.0 s and varies in its result. Each call can thus change the time and the result
  // independently.
  auto report = [&](const std::string& name, const std::string& second_result, double seconds) {
    nlohmann::json r = {{"meta", nlohmann::json::object()},
                        {"cases",
                         {{{"name", "a"}, {"result", "PASS"}, {"cpu_seconds", seconds}},
                          {{"name", "b"}, {"result", second_result}, {"cpu_seconds", 1.0}}}}};
    std::ofstream(dir + "/" + name) << r.dump();
    return dir + "/" + name;
  };
  const std::string old_report = report("old.json", "PASS", 1.0);
  // Row a goes from 1.0 to 2.0 s, a ratio of 2.00, and is not marked as worse for it, since no
  // limit was given. The status 1 comes from row b. As b no longer passes, the mean is taken over
  // a alone and is 2.000.
  process_result worse = run({"compare", old_report, report("worse.json", "FAIL", 2.0)});
  EXPECT_EQ(exit_status(worse), 1);
  // A time ratio only where the row did its work in both.
  EXPECT_TRUE(
      has_line_matching(worse.stdout_bytes, "^b +PASS +FAIL +PASS \u2192 FAIL \\(worse\\)$"))
      << worse.stdout_bytes;
  EXPECT_TRUE(has_line_matching(worse.stdout_bytes, "^a +PASS +PASS +2.00 *$"));
  EXPECT_TRUE(has_line_matching(worse.stdout_bytes,
                                "geometric mean over the 1 row that passed in both: 2.000$"));

  process_result better = run({"compare", report("failed.json", "FAIL", 1.0), old_report});
  EXPECT_EQ(exit_status(better), 0) << better.stdout_bytes;

  // An unreadable report gives 2, so that a script can tell it from the 1 that means a row got
  // worse.
  std::ofstream(dir + "/broken.json") << "{";
  EXPECT_EQ(exit_status(run({"compare", old_report, dir + "/broken.json"})), 2);
}

// --history: every run's report kept in the folder under a name of its
// own, and at the end what changed since the report before it of the same
// tool, build and table, worse rows first.
TEST_F(RunnerTest, HistoryKeepsEveryReportAndNamesTheRowsThatChanged) {
  std::filesystem::create_directory(dir + "/changing");
  const std::string greet = dir + "/changing/greet";
  // Rewriting the program in place changes the results while the bin dir, the table and the
  // command stay the same, so both runs belong to one history. The stream is a temporary that
  // closes at the end of its statement, before the script is made executable and run.
  auto greeting = [&](const std::string& word) {
    std::ofstream(greet) << "#!/bin/sh\necho \"" << word << ", $1\"\n";
    std::filesystem::permissions(greet, std::filesystem::perms::owner_all);
  };
  std::ofstream(dir + "/history.cases")
      << "case h/hello\nrun greet world\nstdout \"hello, world\\n\"\n\n"
         "case h/hi\nrun greet there\nstdout \"hi, there\\n\"\n";
  const std::vector<std::string> args = {"--bin-dir", "@TMP@/changing", "@TMP@/history.cases",
                                         "--history", "@TMP@/the history"};
  // With `hello` the first row passes and the second fails; with `hi` it is the other way round.
  // Both runs therefore end with 1, and between them one row gets worse and one better.
  greeting("hello");
  process_result first = run(args);
  EXPECT_EQ(exit_status(first), 1) << first.stdout_bytes << first.stderr_bytes;
  EXPECT_TRUE(has_line_matching(first.stdout_bytes,
                                "^history: no earlier report of this tool, build and table in "))
      << first.stdout_bytes;
  greeting("hi");
  process_result second = run(args);
  EXPECT_EQ(exit_status(second), 1) << second.stdout_bytes << second.stderr_bytes;
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/the history"))
    kept.push_back(e.path().filename());
  // A directory is listed in no fixed order. The names start with a time of fixed width, largest
  // unit first, so sorting them as text puts the earlier time first.
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(
      testing::internal::RE::FullMatch(kept[0], "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z\\.json"))
      << kept[0];
  const std::string& text = second.stdout_bytes;
  // The first 18 characters are the time stamp: 10 for the date, the T, 6 digits for the time and
  // the Z. The rest of the name is left to the pattern.
  EXPECT_TRUE(has_line_matching(text, "^since .*/the history/" + kept[0].substr(0, 18) +
                                          ".* \\(.*\\): 1 row worse, 1 better$"))
      << text;
  // The leading newline ties the match to the start of a line. A row that got worse shows its new
  // failure, one that got better shows the old one after `was:`.
  const size_t worse = text.find(
      "\n  worse   h/hello  PASS \u2192 FAIL  stdout line 1: expected "
      "\"hello, world\\n\", got \"hi, world\\n\" (status 0)\n");
  EXPECT_NE(worse, std::string::npos) << text;
  EXPECT_LT(worse, text.find("\n  better  h/hi     FAIL \u2192 PASS  was: stdout line 1:"));
}

// A round trip: what `expect` prints for a failing run is itself the list that --expect takes, and
// the same command with that list must then end with 0.
TEST_F(RunnerTest, ExpectWritesTheFailuresOfARunAndKeepsTheNextRunGreen) {
  const std::string first = dir + "/first.json", list = dir + "/tool.expect";
  ASSERT_EQ(exit_status(run({"--bin-dir", bin, "--json", first, mixed, "--", "env"})), 1);
  process_result written = run({"expect", first});
  ASSERT_EQ(exit_status(written), 0) << written.stderr_bytes;
  std::ofstream(list) << written.stdout_bytes;
  // Every row that ran and did not pass, with its first detail line; the
  // heavy row (skipped under a wrapper) and the passing ones are not there.
  std::vector<std::string> entries;
  std::istringstream lines(written.stdout_bytes);
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') entries.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(entries, (std::vector<std::string>{"fixture/fail-byte", "fixture/missing-program",
                                               "fixture/not-executable", "fixture/noisy"}))
      << written.stdout_bytes;
  EXPECT_TRUE(has_line_matching(written.stdout_bytes,
                                "^fixture/noisy +FAIL +cause=\"status 0\" +stderr line 1: "))
      << written.stdout_bytes;

  const std::string json = dir + "/second.json", xml = dir + "/second.xml";
  process_result again =
      run({"--bin-dir", bin, "--expect", list, "--json", json, "--junit", xml, mixed, "--", "env"});
  EXPECT_EQ(exit_status(again), 0) << again.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& totals = report["meta"]["totals"];
  // All four rows that did not pass become XFAIL, whether their program gave wrong output or could
  // not be run at all. None is left under its old word, and the status is 0.
  EXPECT_EQ(totals["xfail"], 4);
  EXPECT_EQ(totals["xpass"], 0);
  EXPECT_EQ(totals["timeout"], 0);
  EXPECT_EQ(totals["failed"], 0);
  for (const auto& c : report["cases"]) {
    if (c["name"] == "fixture/noisy") {
      EXPECT_EQ(c["result"], "XFAIL");
      EXPECT_EQ(c["expected"]["result"], "FAIL");
      EXPECT_EQ(c["expected"]["file"], list);
      EXPECT_EQ(c["expected"]["line"], 6);
    }
    if (c["name"] == "fixture/pass") {
      EXPECT_TRUE(c["expected"].is_null());
    }
  }
  // Expected failures are not red in JUnit.
  const std::string junit = read_file(xml);
  // The five skipped are the four expected failures and the heavy row, which does not run under a
  // wrapper.
  EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"5\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("<skipped message=\"XFAIL: stderr line 1: "), std::string::npos) << junit;
  // The digest is over the case files' bytes, as sha256sum has it.
  if (is_executable("sha256sum")) {
    process_result sum = run_process({"sha256sum", fixtures + "/mixed.cases"}, "", 30);
    // `sha256sum` prints 64 hexadecimal digits and then the file name, which is cut off. One case
    // file was given, so the digest of the table is that of the file.
    EXPECT_EQ(report["meta"]["table_digest"], sum.stdout_bytes.substr(0, 64));
  }
}

// One pair of reports per kind of change, with the status compare gives.
TEST_F(RunnerTest, CompareFailsOnEveryKindOfWorse) {
  auto write = [&](const std::string& name, const nlohmann::json& cases,
                   const nlohmann::json& meta = nlohmann::json::object()) {
    std::ofstream(dir + "/" + name) << nlohmann::json{{"meta", meta}, {"cases", cases}}.dump();
    return dir + "/" + name;
  };
  // A report with one row whose time is always 1.0 s, so a difference between two of them can come
  // from the result word alone.
  auto one = [](const std::string& result) {
    return nlohmann::json::array({{{"name", "a"}, {"result", result}, {"cpu_seconds", 1.0}}});
  };
  struct change {
    const char* before;
    const char* now;
    // The status of a plain compare. Losing a pass, or an expected failure turning into anything
    // but a pass, gives 1. A change from one kind of failure to another, such as FAIL to TIMEOUT,
    // is shown but gives 0.
    int status;
    const char* shown;
  } changes[] = {
      {"PASS", "PASS", 0, "^a +PASS +PASS +1.00 *$"},
      {"PASS", "UNSUPPORTED", 1, "PASS \u2192 UNSUPPORTED \\(worse\\)$"},
      {"PASS", "SKIPPED", 1, "PASS \u2192 SKIPPED \\(worse\\)$"},
      {"PASS", "TIMEOUT", 1, "\\(worse\\)$"},
      {"PASS", "XFAIL", 1, "\\(worse\\)$"},
      {"XFAIL", "FAIL", 1, "XFAIL \u2192 FAIL \\(worse\\)$"},
      {"XFAIL", "SKIPPED", 1, "\\(worse\\)$"},
      {"XFAIL", "UNRESOLVED", 1, "\\(worse\\)$"},
      {"XFAIL", "XFAIL", 0, "^a +XFAIL +XFAIL "},
      {"XPASS", "FAIL", 1, "XPASS \u2192 FAIL \\(worse\\)$"},
      {"XPASS", "XFAIL", 1, "XPASS \u2192 XFAIL \\(worse\\)$"},
      {"XPASS", "PASS", 0, "XPASS \u2192 PASS$"},
      {"FAIL", "PASS", 0, "FAIL \u2192 PASS \\(better\\)$"},
      {"XFAIL", "XPASS", 0, "XFAIL \u2192 XPASS \\(better\\)$"},
      {"FAIL", "TIMEOUT", 0, "FAIL \u2192 TIMEOUT$"},
      {"PASS", "FLAKYPASS", 1, "PASS \u2192 FLAKYPASS \\(worse\\)$"},
      {"FLAKYPASS", "FAIL", 1, "FLAKYPASS \u2192 FAIL \\(worse\\)$"},
      {"FLAKYPASS", "TIMEOUT", 1, "\\(worse\\)$"},
      {"FAIL", "FLAKYPASS", 0, "FAIL \u2192 FLAKYPASS \\(better\\)$"},
  };
  for (const auto& c : changes) {
    const std::string old_report = write("old.json", one(c.before)),
                      new_report = write("new.json", one(c.now));
    process_result r = run({"compare", old_report, new_report});
    EXPECT_EQ(exit_status(r), c.status) << c.before << " -> " << c.now << "\n" << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, c.shown)) << c.shown << "\n" << r.stdout_bytes;
    // With --fail-on-change a change for the better counts as well: FAIL to PASS gives 0 above and
    // 1 here. The conversion to a string makes this a comparison of the words and not of two
    // pointers.
    EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", old_report, new_report})),
              std::string(c.before) == c.now ? 0 : 1)
        << c.before << " -> " << c.now;
  }

  const nlohmann::json two = {{{"name", "a"}, {"result", "PASS"}},
                              {{"name", "b"}, {"result", "FAIL"}}};
  // The same word for another cause: listed, and counted as a change.
  auto ended = [](const std::string& result, const std::string& cause) {
    return nlohmann::json::array({{{"name", "a"}, {"result", result}, {"cause", cause}}});
  };
  const std::string crashed = write("crashed.json", ended("XFAIL", "killed by SIGSEGV")),
                    wrong = write("wrong.json", ended("XFAIL", "status 0"));
  process_result cause = run({"compare", crashed, wrong});
  EXPECT_EQ(exit_status(cause), 0) << cause.stdout_bytes;
  EXPECT_TRUE(has_line_matching(
      cause.stdout_bytes, "^a +XFAIL +XFAIL +cause changed: killed by SIGSEGV \u2192 status 0$"))
      << cause.stdout_bytes;
  EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", crashed, wrong})), 1);
  EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", crashed, crashed})), 0);

  // A row that disappears counts as worse even if it had failed, since nothing is known about it
  // any more.
  process_result removed = run({"compare", write("two.json", two), write("one.json", one("PASS"))});
  EXPECT_EQ(exit_status(removed), 1);
  EXPECT_TRUE(has_line_matching(removed.stdout_bytes, "^b +FAIL +- +row removed \\(worse\\)$"))
      << removed.stdout_bytes;
  // In the other direction a new row is not worse, even one that fails, because there is no
  // earlier result to fall behind. The changed digest is reported but leaves the status at 0.
  process_result added = run({"compare", write("one.json", one("PASS"), {{"table_digest", "0a"}}),
                              write("two.json", two, {{"table_digest", "0b"}})});
  EXPECT_EQ(exit_status(added), 0) << added.stdout_bytes;
  EXPECT_TRUE(has_line_matching(added.stdout_bytes, "^b +- +FAIL +new row$"));
  EXPECT_TRUE(has_line_matching(added.stdout_bytes, "^the table changed \\(digest 0a, now 0b\\)"));
  // The one row is the same in both reports, so the status 1 comes from the stop recorded in the
  // newer one.
  process_result stopped = run({"compare", write("one.json", one("PASS")),
                                write("stopped.json", one("PASS"), {{"stopped_by", "SIGINT"}})});
  EXPECT_EQ(exit_status(stopped), 1);
  EXPECT_TRUE(has_line_matching(stopped.stdout_bytes, "stopped by SIGINT"));

  // Slower beyond the spread: the fastest new repeat against the slowest old.
  auto timed = [&](const std::string& name, std::vector<double> samples) {
    return write(name, {{{"name", "a"},
                         {"result", "PASS"},
                         {"cpu_seconds", samples[samples.size() / 2]},
                         {"samples", {{"cpu_seconds", samples}}}}});
  };
  const std::string steady = timed("steady.json", {1.0, 1.1, 1.2});
  // The medians alone, 2.0 against 1.1, would give 1.82 and exceed the limit. The fastest new
  // sample against the slowest old one is 1.1 to 1.2, about 0.92, so the noisy run is not called
  // slower.
  EXPECT_EQ(exit_status(run(
                {"compare", "--slower-than", "1.5", steady, timed("noisy.json", {1.1, 2.0, 3.0})})),
            0);
  // Here even the fastest new sample, 2.0, is 1.67 times the slowest old one, 1.2, which is above
  // the limit of 1.5.
  process_result slower =
      run({"compare", "--slower-than", "1.5", steady, timed("slow.json", {2.0, 2.2, 2.4})});
  EXPECT_EQ(exit_status(slower), 1);
  EXPECT_TRUE(
      has_line_matching(slower.stdout_bytes, "slower: 1.67x beyond the spread \\(worse\\)$"))
      << slower.stdout_bytes;
  // A ratio of 1 or less would call identical reports slower.
  for (const char* ratio : {"1", "0.5", "0"}) {
    process_result refused = run({"compare", "--slower-than", ratio, steady, steady});
    EXPECT_EQ(exit_status(refused), 2) << ratio;
    EXPECT_TRUE(has_line_matching(refused.stderr_bytes, "--slower-than takes a ratio above 1$"))
        << refused.stderr_bytes;
  }
  // Not over an XFAIL row, which did no work.
  auto xfail = write("xfail.json", {{{"name", "a"},
                                     {"result", "XFAIL"},
                                     {"cpu_seconds", 3.0},
                                     {"samples", {{"cpu_seconds", {3.0}}}}}});
  EXPECT_EQ(exit_status(run({"compare", "--slower-than", "1.5", xfail, xfail})), 0);
  // By time alone 3.0 against 1.2 would be 2.5 and over the limit, so the missing word shows that
  // the row was left out. The status is not checked, because PASS to XFAIL is worse in itself.
  process_result to_xfail = run({"compare", "--slower-than", "1.5", steady, xfail});
  EXPECT_FALSE(has_line_matching(to_xfail.stdout_bytes, "slower")) << to_xfail.stdout_bytes;
}

// Every subcommand that reads a report refuses the same files, naming the
// file and the first thing wrong in it.
TEST_F(RunnerTest, EveryReaderRefusesWhatIsNotAReport) {
  const nlohmann::json a_pass = {{"name", "a"}, {"result", "PASS"}};
  // Each entry has one thing wrong, with the words that must name it; cases are counted from 1.
  // The shard numbers are 2^32+1 and 2^32+2: cut to 32 bits they would read as shard 1 of 2 and
  // look valid, so they have to be checked at full width.
  const struct {
    nlohmann::json report;
    const char* fault;
  } not_reports[] = {
      {{{"cases", {{{"name", "a"}, {"result", 3}}}}}, "case 1 (a) has no result word"},
      {{{"cases", {{{"result", "PASS"}}}}}, "case 1 has no name"},
      {{{"cases", {{{"name", "a"}, {"result", "PASS"}, {"detail", nullptr}}}}},
       "case 1 (a): detail is not a string"},
      {{{"cases", {"a"}}}, "case 1 has no name"},
      {{{"meta", 1}, {"cases", nlohmann::json::array()}}, "not a known-answers report"},
      {nlohmann::json::array(), "not a known-answers report"},
      {{{"meta", {{"strict", 1}}}, {"cases", {a_pass}}}, "meta.strict is not true or false"},
      {{{"cases", {{{"name", "a"}, {"result", "FAIL"}, {"expected", nlohmann::json::object()}}}}},
       "case 1 (a): expected.result is missing"},
      {{{"cases", {a_pass, {{"name", "a"}, {"result", "FAIL"}}}}},
       "case 2 (a) is there twice (first as case 1)"},
      {{{"meta", {{"shard", {{"index", 4294967297LL}, {"count", 4294967298LL}}}}},
        {"cases", {a_pass}}},
       "meta.shard is not a shard number: 4294967297 of 4294967298"},
      {{{"meta", {{"report_version", 99}}}, {"cases", {a_pass}}}, "of report format 99"},
  };
  // A valid report to stand beside the bad one in `compare`, which is tried in both positions, so
  // that the refusal can only be about the other file.
  const std::string good = dir + "/good.json";
  std::ofstream(good) << nlohmann::json{{"cases", {a_pass}}}.dump();
  std::vector<std::pair<std::string, std::string>> bad;  // path, fault
  for (size_t i = 0; i < std::size(not_reports); ++i) {
    bad.emplace_back(dir + "/bad" + std::to_string(i) + ".json", not_reports[i].fault);
    std::ofstream(bad.back().first) << not_reports[i].report.dump();
  }
  bad.emplace_back(dir, "a folder, not a report");
  bad.emplace_back(dir + "/none.json", "cannot be read (No such file or directory)");
  for (const auto& [path, fault] : bad) {
    const std::vector<std::vector<std::string>> readers = {
        {"compare", good, path}, {"compare", path, good},
        {"expect", path},        {"merge", path, "--json", dir + "/merged.json"},
        {"report", path},        {"--costs", path, "--bin-dir", bin, mixed}};
    for (const auto& args : readers) {
      // (A folder of reports is for `report` to read.)
      if (args[0] == "report" && path == dir) continue;
      process_result r = run(args);
      EXPECT_EQ(exit_status(r), 2) << args[0] << " " << path << "\n" << r.stderr_bytes;
      // The subcommands start their message with the file and the fault directly after it. For
      // --costs just the beginning is fixed, and the check further down finds the fault anywhere
      // in the message.
      const std::string named = args[0] == "--costs"
                                    ? "known-answers: --costs " + path + ": "
                                    : "known-answers " + args[0] + ": " + path + ": " + fault;
      EXPECT_EQ(r.stderr_bytes.rfind(named, 0), 0u) << named << "\n" << r.stderr_bytes;
      EXPECT_NE(r.stderr_bytes.find(fault), std::string::npos) << r.stderr_bytes;
    }
  }
  // Each refused merge above was told to write to this path, so its absence shows that none of
  // them left a result behind.
  EXPECT_FALSE(std::filesystem::exists(dir + "/merged.json"));
}

// A report written before a field existed is read as its version says: no
// detail is an empty one, no meta.shard shard 1 of 1.
TEST_F(RunnerTest, AnOlderReportIsReadAsItsVersionSays) {
  const std::string old = dir + "/old.json";
  std::ofstream(old) << R"({"cases": [{"name": "a/b", "result": "FAIL"}]})";
  process_result listed = run({"expect", old});
  EXPECT_EQ(exit_status(listed), 0) << listed.stderr_bytes;
  EXPECT_TRUE(has_line_matching(listed.stdout_bytes, "^a/b +FAIL +no detail$"))
      << listed.stdout_bytes;
  process_result merged = run({"merge", old, "--json", dir + "/all.json"});
  // The merge itself succeeds; the 1 is for the failed row it carries over, as after a run.
  // `expect` ends with 0 for the same report, because listing failures is its task.
  EXPECT_EQ(exit_status(merged), 1) << merged.stderr_bytes;
  EXPECT_TRUE(has_line_matching(merged.stdout_bytes, "^merged 1 shards, 1 rows$"))
      << merged.stdout_bytes;
}

}  // namespace
