// The runner as a whole, run as a user runs it: its table, closing line,
// exit status, reports, capability trials and the processes it ends.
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

namespace {

// The runner's command: through the cross-compiling emulator when there
// is one (its words separated by '|').
std::vector<std::string> runner_command() {
  // Splits the launcher at each '|' and puts the runner's path last, so the result is never empty
  // and has more than one word exactly when a launcher is set. RunsTheRowsWhenNoThreadCanBeStarted
  // relies on that size to tell an emulated runner from a direct one.
  std::vector<std::string> words;
  std::string launcher = KNOWN_ANSWERS_LAUNCHER;
  // An empty launcher gives no words at all. Otherwise the min() turns a failed find into the end
  // of the string, and `start <= size` lets the last word through. For "a|b" the first turn takes
  // "a" and sets start to 2; the second finds no '|', takes "b" up to 3 and sets start to 4, which
  // ends the loop.
  for (size_t start = 0; !launcher.empty() && start <= launcher.size();) {
    size_t end = std::min(launcher.find('|', start), launcher.size());
    words.push_back(launcher.substr(start, end - start));
    start = end + 1;
  }
  // The binary comes after the launcher's words because an emulator takes the program to run as an
  // argument. Callers append the runner's own options behind it.
  words.push_back(KNOWN_ANSWERS_BINARY);
  return words;
}
// An absolute or build-time path compiled in by the build. Tests that go through run() write @FIX@
// instead; those that build argv by hand use this string or call expand().
const std::string fixtures = FIXTURE_DIR;
// The fixture programs, with an empty host library for the preload trial's
// name in host-preload/, as in the real bin dir.
const std::string fixture_bin = FIXTURE_BIN_DIR;

// Folds a wait status into one number as a shell does: the exit status itself, or 128 plus the
// signal, so a process killed by SIGKILL (9) gives 137. A status that is neither an exit nor a
// death by signal gives -1, which equals none of the statuses the tests expect.
int exit_status(const process_result& r) {
  if (WIFSIGNALED(r.wait_status)) return 128 + WTERMSIG(r.wait_status);
  return WIFEXITED(r.wait_status) ? WEXITSTATUS(r.wait_status) : -1;
}

// The pattern is matched against one line at a time, with the newline already taken off, so '^'
// and '$' in a pattern mean the ends of that line and no pattern can span two lines. Without
// anchors a match anywhere in the line is enough. Empty text has no lines and gives false, so a
// check that a pattern is absent also holds for a process that printed nothing.
bool has_line_matching(const std::string& text, const std::string& pattern) {
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (testing::internal::RE::PartialMatch(line, testing::internal::RE(pattern))) return true;
  // Reached when no line matched, and also when the text was empty.
  return false;
}

// Alive and not a zombie waiting for its parent.
bool process_exists(pid_t pid) {
  // Reads the process's line in /proc, which has the form "pid (name) state ...". A pid that is
  // gone leaves no such line, the search for ')' finds nothing, and the process counts as not
  // existing.
  std::string stat = read_file("/proc/" + std::to_string(pid) + "/stat");
  // The program name inside the parentheses may itself hold blanks and ')', so the last ')' is
  // searched for, not the first. Counting fields by blanks would go wrong on such names.
  size_t paren = stat.rfind(')');
  // The state letter stands two characters after the ')', past one blank. For "12 (a) b) S 1" the
  // last ')' is at index 7 and the state 'S' at index 9. The length check keeps the index inside a
  // line that was cut short.
  return paren != std::string::npos && stat.size() > paren + 2 && stat[paren + 2] != 'Z';
}

// Reads numbers separated by white space until one cannot be read. A file that is missing or empty
// gives an empty list, so callers check the list's size first: a loop over no pids would otherwise
// pass without having looked at a process.
std::vector<pid_t> pids_in(const std::string& path) {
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
  // Lays out the folder each test works in. Whatever is created here is also listed by name in
  // OutputsAreWrittenWholeOrNotAtAll, which compares the folder's whole content, so a new entry
  // has to be added there too.
  void SetUp() override {
    // mkdtemp writes the chosen name over the six X's, so this has to be a writable array and not
    // a string literal. The blank in the name makes each test also check that paths with blanks
    // pass through the runner and the shell scripts unbroken.
    char folder[] = "/tmp/known-answers runner XXXXXX";
    // A fatal failure here ends SetUp, and googletest then does not run the test body, which would
    // otherwise build its paths on an empty `dir`.
    ASSERT_NE(mkdtemp(folder), nullptr);
    dir = folder;
    // The stream is a temporary closed at once, which leaves a file of zero bytes for the row that
    // expects "no cases".
    std::ofstream(dir + "/empty.cases").close();
    // A bin dir whose build states it has no AVX, without the trials for
    // capability tags; and one without any trial.
    std::filesystem::create_directory(dir + "/bin");
    // Links, not copies, so the programs stay those of the build. This folder has the running
    // trial but no capability-ptrace or capability-map-table; rows that need those become
    // UNRESOLVED when a wrapper is given.
    std::filesystem::create_symlink(fixture_bin + "/greet", dir + "/bin/greet");
    std::filesystem::create_symlink(fixture_bin + "/capability-run", dir + "/bin/capability-run");
    // One capability name on a line. With it the needs/avx row runs and passes even under a tool
    // that stops AVX instructions, and the report gives "built-without" for avx.
    std::ofstream(dir + "/bin/built-without") << "avx\n";
    std::filesystem::create_directory(dir + "/bare");
    // Only greet is here, not even the running trial: under a wrapper every row is then
    // unresolved, while natively the same rows pass, since no trial is run there.
    std::filesystem::create_symlink(fixture_bin + "/greet", dir + "/bare/greet");
  }
  // Removes the links in bin/ and bare/ as links; remove_all does not follow them into the real
  // fixture folder.
  void TearDown() override { std::filesystem::remove_all(dir); }

  // Replaces every occurrence of both markers, wherever it stands in the argument, so
  // "BREAK_STATE=@TMP@/broken-once" works as well as a plain path. An argument without a marker
  // comes back as it was.
  std::string expand(std::string arg) const {
    // The first pair is spelled out so that the braces after it take the same type. The search
    // starts from the beginning after each replacement, so the loop ends only because neither
    // folder's path contains a marker itself.
    for (const auto& [marker, by] : {std::pair{"@TMP@", dir}, {"@FIX@", fixtures}})
      for (size_t at; (at = arg.find(marker)) != std::string::npos;)
        arg.replace(at, std::string(marker).size(), by);
    return arg;
  }
  // The usual way to start the runner: the launcher and binary, then the expanded arguments, with
  // empty standard input and a limit of 120 seconds. Entries of `env` are passed on unexpanded, so
  // callers build those from `dir`. Tests that need a shell, prlimit or a shorter limit in front
  // call run_process themselves.
  process_result run(const std::vector<std::string>& args,
                     std::vector<std::string> env = {}) const {
    std::vector<std::string> argv = runner_command();
    for (const auto& a : args)
      argv.push_back(expand(a));
    // The process fixtures write their pids to this file, and pids_in() reads them back from dir +
    // "/pids". It is set for each run, so a fixture's pids always land in the test's own folder.
    env.push_back("PID_FILE=" + dir + "/pids");
    return run_process(argv, "", 120, env);
  }

  // The test's folder, without a slash at the end; paths are made by appending "/name". It is set
  // once in SetUp and removed in TearDown.
  std::string dir;
};

// One command line of the runner and what must come of it. The initialisers on the three lists let
// a row leave out the ones at its end, but the order is fixed: a row that only checks standard
// error must write an empty {} for stdout_lines first.
struct runner_case {
  // Becomes the end of the test's name, so it has to be unique in the table and made of letters,
  // digits or underscores only.
  const char* title;
  // Arguments as run() takes them, with the markers still in them; the words after "--" are the
  // wrapper to run the cases under.
  std::vector<std::string> args;
  // The status as exit_status() gives it. In this table 2 goes with a command line or input that
  // is refused, 1 with a run that is not a success, 0 with a green run or --help.
  int status;
  std::vector<std::string> stdout_lines = {};  // patterns, each must match a line
  // Patterns for standard error, which the refusals use: their message goes there and not into the
  // table.
  std::vector<std::string> stderr_lines = {};
  // Patterns that no line of standard output may match. With `any_row` in it, a refusal is shown
  // to have come before the first row was printed.
  std::vector<std::string> absent_from_stdout = {};
};

// googletest finds this by the parameter's type and uses it in its messages. Without it a failing
// parameter would be printed as a dump of the struct's bytes.
void PrintTo(const runner_case& c, std::ostream* out) {
  *out << c.title;
}

// Joins the folder fixture with the parameter, so each row of the table gets a fresh folder and
// rows cannot see each other's files, such as the broken-once state of the retry rows.
class RunnerCases : public RunnerTest, public testing::WithParamInterface<runner_case> {};

// The one body behind the whole table. It checks the status first and then the three lists of
// patterns; it goes on after a mismatch, so a single run shows everything that is wrong with a
// row.
TEST_P(RunnerCases, PrintTheRowsAndExitWithTheStatus) {
  const runner_case& c = GetParam();
  process_result r = run(c.args);
  // Stops here if the process could not be started at all, since status and output would then say
  // nothing about the runner.
  ASSERT_TRUE(r.started) << r.start_error;
  EXPECT_EQ(exit_status(r), c.status) << r.stdout_bytes << r.stderr_bytes;
  // Each pattern needs some line that matches it. The order of the lines is not checked and
  // further lines are allowed, so a row lists just what it is about.
  for (const auto& p : c.stdout_lines)
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, p)) << p << "\nin:\n" << r.stdout_bytes;
  for (const auto& p : c.stderr_lines)
    EXPECT_TRUE(has_line_matching(r.stderr_bytes, p)) << p << "\nin:\n" << r.stderr_bytes;
  // The lines are looked at one by one here too, so a '^' in an absent pattern stands for the
  // start of any line, not of the whole output.
  for (const auto& p : c.absent_from_stdout)
    EXPECT_FALSE(has_line_matching(r.stdout_bytes, p)) << p << "\nin:\n" << r.stdout_bytes;
}

// Shorthands for the table below. All but `bin` still hold the @FIX@ marker and are only usable
// through run() or expand(); `bin` is already a real path and can be handed to run_process as it
// is.
const std::string mixed = "@FIX@/mixed.cases", caps = "@FIX@/capabilities.cases",
                  processes = "@FIX@/processes.cases", silent = "@FIX@/silent.cases",
                  bin = fixture_bin, expect = "@FIX@/expect", causes = "@FIX@/causes.cases",
                  series = "@FIX@/series.cases", trials = "@FIX@/trials.cases";
// The result column of a printed row: a result word in capitals with a blank on each side. The
// closing line writes its words in small letters ("3 passed, 2 failed") and does not match, so
// this pattern finds rows alone.
const std::string any_row =
    " (PASS|FLAKYPASS|FAIL|XFAIL|XPASS|TIMEOUT|UNSUPPORTED|SKIPPED|UNRESOLVED) ";

// The lambda at the end names each test by its title, as in
// Table/RunnerCases.PrintTheRowsAndExitWithTheStatus/AnUnknownOption. The counts of a closing line
// add up to the rows of the case files given, 7 in mixed, 5 in capabilities, 5 in trials, because
// rows left out by a filter count as skipped: two filters on mixed give 2 passed and 5 skipped. A
// row added to one of those files therefore changes many expectations here. With --timeout-scale
// 0.02 a trial ends after 1.2 s, so its unscaled limit is 60 s.
INSTANTIATE_TEST_SUITE_P(
    Table, RunnerCases,
    testing::Values(
        runner_case{
            "EveryResultNatively",
            {"--bin-dir", bin, mixed},
            1,
            {"^fixture/pass +PASS +[0-9.]+ s *$",
             R"(^fixture/fail-byte +FAIL +[0-9.]+ s +stdout line 1: expected "hello, there\\n", got "hello, world\\n" \(status 0\)$)",
             "^fixture/missing-program +UNRESOLVED +no program .*/no-such-program$",
             "^fixture/not-executable +UNRESOLVED +program .*/not-executable is not executable$",
             "^fixture/heavy +PASS", "^fixture/env +PASS",
             R"(^fixture/noisy +FAIL .* stderr line 1: expected end of output, got "banner\\n" \(status 0\)$)",
             "^3 passed, 2 failed, 0 unsupported, 0 skipped, 2 unresolved$"}},
        runner_case{"FiltersSelectTheUnionAndGlobsMatchWholeNames",
                    {"--bin-dir", bin, "--filter", "fixture/p*", "--filter", "env", mixed},
                    0,
                    {"^fixture/pass +PASS", "^fixture/env +PASS",
                     "^2 passed, 0 failed, 0 unsupported, 5 skipped, 0 unresolved$"},
                    {},
                    {"^fixture/fail-byte"}},
        runner_case{"AFilterThatMatchesNothingIsRefused",
                    {"--bin-dir", bin, "--filter", "nothing-like-this", mixed},
                    2,
                    {},
                    {"^known-answers: no case matches --filter 'nothing-like-this'$"},
                    {any_row}},
        runner_case{"SkippedTagsGiveTheReason",
                    {"--bin-dir", bin, "--filter", "pass", "--filter", "heavy", "--skip-tag",
                     "heavy=too slow here", mixed},
                    0,
                    {"^fixture/heavy +SKIPPED +tag heavy: too slow here$",
                     "^1 passed, 0 failed, 0 unsupported, 6 skipped, 0 unresolved$"}},
        runner_case{"StrictCountsASkippedRow",
                    {"--strict", "--bin-dir", bin, "--filter", "pass", "--filter", "heavy",
                     "--skip-tag", "heavy=too slow here", mixed},
                    1,
                    {"^1 passed, 0 failed"}},
        runner_case{"NothingRunIsNotASuccess",
                    {"--bin-dir", bin, "--filter", "heavy", "--skip-tag", "heavy=x", mixed},
                    1,
                    {"^0 passed, 0 failed, 0 unsupported, 7 skipped, 0 unresolved$"}},
        runner_case{"TheWrapperGoesInFront",
                    {"--bin-dir", bin, "--filter", "pass", mixed, "--", "env"},
                    0,
                    {"^wrapper: env$", "^fixture/pass +PASS"}},
        runner_case{"HeavyRowsRunUnderAWrapperOnlyWhenAsked",
                    {"--bin-dir", bin, "--filter", "heavy", "--filter", "pass", mixed, "--", "env"},
                    0,
                    {"^fixture/heavy +SKIPPED +heavy: runs natively only \\(--heavy runs it "
                     "under a wrapper\\)$"}},
        runner_case{"HeavyRowsUnderAWrapperWithHeavy",
                    {"--heavy", "--bin-dir", bin, "--filter", "heavy", mixed, "--", "env"},
                    0,
                    {"^fixture/heavy +PASS"}},
        runner_case{"AMissingWrapperIsRefusedBeforeAnyCase",
                    {"--bin-dir", bin, mixed, "--", "no-such-wrapper", "-x"},
                    2,
                    {},
                    {"^known-answers: wrapper no-such-wrapper cannot be executed \\(not found "
                     "in PATH\\)$"},
                    {any_row}},
        runner_case{"AWrapperPathThatIsNoProgramIsRefused",
                    {"--bin-dir", bin, mixed, "--", fixture_bin + "/not-executable"},
                    2,
                    {},
                    {"cannot be executed \\(no such executable file\\)$"}},
        runner_case{"NoCaseFileAndNoneInstalled", {}, 2, {}, {"no case file given"}},
        runner_case{
            "ABadJobCount", {"--jobs", "0", mixed}, 2, {}, {"^known-answers: --jobs takes"}},
        runner_case{"ABadRepeatCount", {"--repeat", "x", mixed}, 2, {}, {"--repeat takes"}},
        runner_case{
            "ABadTimeoutScale", {"--timeout-scale", "0", mixed}, 2, {}, {"--timeout-scale takes"}},
        runner_case{"NativeComparisonNeedsAWrapper",
                    {"--compare-native", "--bin-dir", bin, mixed},
                    2,
                    {},
                    {"--compare-native needs a wrapper"}},
        runner_case{"AnUnknownOption", {"--bogus", mixed}, 2, {}, {"unknown option --bogus"}},
        runner_case{"AMissingCaseFile",
                    {"--bin-dir", bin, "@FIX@/no-such.cases"},
                    2,
                    {},
                    {"no-such.cases: cannot be read \\(No such file or directory\\)$"}},
        runner_case{"AFolderAsCaseFile",
                    {"--bin-dir", bin, "@FIX@"},
                    2,
                    {},
                    {"a folder, not a case file$"}},
        runner_case{"ADeviceAsCaseFile",
                    {"--bin-dir", bin, "/dev/zero"},
                    2,
                    {},
                    {"^known-answers: /dev/zero: not a regular file$"}},
        runner_case{"AnEmptyCaseFile",
                    {"--bin-dir", bin, "@TMP@/empty.cases"},
                    2,
                    {},
                    {"empty.cases: no cases$"}},
        runner_case{
            "AMissingBinDir", {"--bin-dir", "@TMP@/none", mixed}, 2, {}, {"is not a folder$"}},
        runner_case{
            "HelpPrintsTheUsage", {"--help"}, 0, {"^usage: known-answers ", "^Exit status"}},
        runner_case{"AnUnwritableJsonFileIsRefusedFirst",
                    {"--bin-dir", bin, "--json", "@TMP@/none/report.json", mixed},
                    2,
                    {},
                    {"^known-answers: cannot write --json file .*/none/report.json: No such file"},
                    {any_row}},
        runner_case{"AnUnwritableJunitFileIsRefusedFirst",
                    {"--bin-dir", bin, "--junit", "@TMP@/none/report.xml", mixed},
                    2,
                    {},
                    {"cannot write --junit file"},
                    {any_row}},
        runner_case{"ManyJobsForFewCases",
                    {"--jobs", "600", "--bin-dir", bin, "--filter", "pass", mixed},
                    0,
                    {"^fixture/pass +PASS"}},
        runner_case{"StandardErrorIgnoredWhenAsked",
                    {"--ignore-stderr", "--bin-dir", bin, "--filter", "noisy", mixed},
                    0,
                    {"^fixture/noisy +PASS"}},
        runner_case{"TimeLimitsScale",
                    {"--timeout-scale", "0.5", "--bin-dir", bin, "--filter", "timeout", processes},
                    1,
                    {"^processes/timeout +TIMEOUT .* timed out after 0.5 s, ended$"}},
        runner_case{"RunawayOutputIsCutAndEnded",
                    {"--bin-dir", bin, "--filter", "flood", processes},
                    1,
                    {"^processes/flood +FAIL .* stdout: output exceeds 4194304 bytes, ended;"}},
        runner_case{"NativelyEveryCapabilityIsThere",
                    {"--strict", "--bin-dir", bin, caps},
                    0,
                    {"^5 passed, 0 failed, 0 unsupported, 0 skipped, 0 unresolved$"},
                    {},
                    {"^capability "}},
        runner_case{"AToolWithoutAvx",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/without-avx"},
                    0,
                    {"^capability avx: under this tool an AVX instruction stops with SIGILL$",
                     "^needs/avx +UNSUPPORTED +needs avx: under this tool an AVX instruction "
                     "stops with SIGILL$",
                     "^needs/nothing +PASS", "^needs/ptrace +PASS", "^needs/table +PASS",
                     "^needs/preload +PASS",
                     "^4 passed, 0 failed, 1 unsupported, 0 skipped, 0 unresolved$"}},
        // The processor levels: each row names the lowest level it needs
        // that the tool lacks.
        runner_case{"AToolOfAProcessorWithoutSse2LeavesItsRowsUnsupported",
                    {"--bin-dir", bin, trials, "--", "env",
                     "SIGILL_IN=capability-sse2 capability-ssse3", "@FIX@/tools/sigill-in"},
                    0,
                    {"^capability sse2: under this tool an SSE2 instruction \\(addsd\\) stops with "
                     "SIGILL$",
                     "^needs/sse2 +UNSUPPORTED +needs sse2: under this tool an SSE2 instruction "
                     "\\(addsd\\) stops with SIGILL$",
                     "^needs/ssse3 +UNSUPPORTED +needs ssse3: under this tool an SSSE3 instruction "
                     "\\(pshufb\\) stops with SIGILL$",
                     "^needs/sse +PASS", "^needs/threads +PASS",
                     "^3 passed, 0 failed, 2 unsupported, 0 skipped, 0 unresolved$"}},
        // A tool of a processor before i686 stops every program, the
        // running trial's too: the cmov trial shows why, and nothing runs.
        runner_case{
            "AToolWithoutCmovLeavesEveryRowUnsupportedNamingIt",
            {"--bin-dir", bin, trials, caps, "--", "env", "SIGILL_IN=*", "@FIX@/tools/sigill-in"},
            1,
            {"^capability to run our programs: needs cmov: under this tool an i686 "
             "instruction \\(cmov\\) stops with SIGILL$",
             "^needs/nothing +UNSUPPORTED +needs cmov: under this tool an i686 "
             "instruction \\(cmov\\) stops with SIGILL$",
             "^0 passed, 0 failed, 10 unsupported, 0 skipped, 0 unresolved$"},
            {},
            {"^capability sse"}},
        // Where cmov runs, a running trial stopped with SIGILL is a fault.
        runner_case{"ARunningTrialStoppedWithSigillWhereCmovRunsFailsEveryRow",
                    {"--bin-dir", bin, caps, "--", "env", "SIGILL_IN=capability-run",
                     "@FIX@/tools/sigill-in"},
                    1,
                    {"^needs/nothing +FAIL +under this tool our trial program did not run as "
                     "written \\(killed by SIGILL, no output\\)$",
                     "^0 passed, 5 failed, 0 unsupported, 0 skipped, 0 unresolved$"}},
        // A thread that cannot start is no capability a tool may lack.
        runner_case{"AToolWhoseThreadsDoNotStartFailsTheRowsThatStartThreads",
                    {"--bin-dir", bin, trials, "--", "@FIX@/tools/without-threads"},
                    1,
                    {"^needs/threads +FAIL +needs threads: fault of the tool in the trial of "
                     "starting and joining a thread \\(pthread_create\\): status 1 where it "
                     "exits 0, stderr \"pthread_create: Resource temporarily unavailable\"$",
                     "^4 passed, 1 failed, 0 unsupported"}},
        // A tool's own malloc in place of the preload's: the rows that
        // only preload run, the counted ones do not.
        runner_case{"AToolWithItsOwnMallocRunsTheRowsThatOnlyPreload",
                    {"--bin-dir", bin, "--filter", "preload", "--filter", "counted", caps, trials,
                     "--", "@FIX@/tools/own-malloc"},
                    0,
                    {"^needs/preload +PASS",
                     "^needs/counted +UNSUPPORTED +needs preload-malloc: under this tool a "
                     "preloaded library's malloc \\(LD_PRELOAD\\) fails: the program's malloc "
                     "does not reach the preloaded library$",
                     "^1 passed, 0 failed, 1 unsupported"}},
        // A trial right but for the tool's own line on standard error (a
        // debugger's note of a fork): no fault, but no row can be judged
        // with that line; the filter lets them run.
        runner_case{"AToolThatNotesAForkInThePtraceTrialSuggestsTheFilter",
                    {"--bin-dir", bin, "--filter", "ptrace", caps, "--", "@FIX@/tools/detaches"},
                    1,
                    {"^needs/ptrace +UNSUPPORTED +needs needs-ptrace: under this tool tracing a "
                     "child with ptrace works, but the tool prints on stderr: \"\\[Detaching "
                     "after fork from child process 4242\\]\"; if the tool writes those lines "
                     "of its own, --stderr-filter REGEX drops them$"}},
        runner_case{"TheFilterDropsTheToolsNoteOfAFork",
                    {"--bin-dir", bin, "--filter", "ptrace", "--stderr-filter",
                     "^\\[Detaching after fork", caps, "--", "@FIX@/tools/detaches"},
                    0,
                    {"^needs/ptrace +PASS"}},
        runner_case{"StrictCountsAnUnsupportedRow",
                    {"--strict", "--bin-dir", bin, caps, "--", "@FIX@/tools/without-avx"},
                    1,
                    {"^4 passed, 0 failed, 1 unsupported"}},
        runner_case{"AToolWithoutPtrace",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/without-ptrace"},
                    0,
                    {"^needs/ptrace +UNSUPPORTED +needs needs-ptrace: under this tool tracing a "
                     "child with ptrace fails: PTRACE_TRACEME: Function not implemented$",
                     "^needs/avx +PASS"}},
        runner_case{"AToolThatTakesTheTableAddress",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/table-taken"},
                    0,
                    {"^needs/table +UNSUPPORTED +needs maps-0x04000000: under this tool mapping "
                     "the dispatch table at 0x04000000 fails: mmap at 0x4000000 gave 0x4a86000$"}},
        runner_case{"AToolWhoseLoaderComplainsAboutPreloads",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/noisy-loader"},
                    0,
                    {"^needs/preload +UNSUPPORTED +needs preload: under this tool preloading a "
                     "library \\(LD_PRELOAD\\) works, but the tool prints on stderr: \"ERROR: "
                     "ld.so: object 'libcapability-preload.so' from LD_PRELOAD cannot be "
                     "preloaded: ignored.\"; if the tool writes those lines of its own, "
                     "--stderr-filter REGEX drops them$"}},
        runner_case{"ABuildWithoutAvxNeedsNoAvxAndAMissingTrialIsUnresolved",
                    {"--bin-dir", "@TMP@/bin", caps, "--", "@FIX@/tools/without-avx"},
                    1,
                    {"^needs/avx +PASS",
                     "^needs/ptrace +UNRESOLVED +needs needs-ptrace: its capability trial "
                     ".*/capability-ptrace is missing$"}},
        // A tool that runs nothing gives what a row expecting no output and
        // status 0 expects: every row fails with the trial's evidence, the
        // other trials say nothing.
        runner_case{"AToolThatRunsNothingFailsEveryRow",
                    {"--bin-dir", bin, silent, caps, "--", "true"},
                    1,
                    {"^capability to run our programs: under this tool our trial program did not "
                     "run as written \\(status 0 where it exits 200, no output\\)$",
                     "^silent/nothing-expected +FAIL +under this tool our trial program did "
                     "not run as written \\(status 0 where it exits 200, no output\\)$",
                     "^needs/avx +FAIL +under this tool our trial program did not run",
                     "^0 passed, 6 failed, 0 unsupported, 0 skipped, 0 unresolved$"},
                    {},
                    {" PASS ", "^capability avx"}},
        runner_case{
            "AToolThatLosesTheStatusFailsEveryRowAndSkippedRowsStaySkipped",
            {"--bin-dir", bin, "--skip-tag", "avx=not here", caps, "--", "@FIX@/tools/status-lost"},
            1,
            {"^needs/nothing +FAIL +under this tool our trial program did not run "
             "as written \\(status 0 where it exits 200, stdout \"ran\"\\)$",
             "^needs/avx +SKIPPED +tag avx: not here$",
             "^0 passed, 4 failed, 0 unsupported, 1 skipped, 0 unresolved$"}},
        // Only the trial's status above 127 tells this tool from a good one.
        runner_case{"AToolThatKeepsSevenBitsOfTheStatusFailsEveryRow",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/seven-bit-status"},
                    1,
                    {"^needs/nothing +FAIL +under this tool our trial program did not run "
                     "as written \\(status 72 where it exits 200, stdout \"ran\"\\)$",
                     "^0 passed, 5 failed, 0 unsupported, 0 skipped, 0 unresolved$"}},
        // A banner on stderr is no fault, but no row can be judged with it:
        // every row is unsupported, and the evidence names the way out.
        runner_case{"AToolWithABannerLeavesEveryRowUnsupportedAndSuggestsTheFilter",
                    {"--bin-dir", bin, caps, "--", "@FIX@/tools/banner"},
                    1,
                    {"^needs/nothing +UNSUPPORTED +under this tool our trial program did not run "
                     "as written \\(status 200, stdout \"ran\", stderr \"==99== fixture-tool "
                     "1.0, a banner\" and 2 more lines\\); if the tool writes those lines of its "
                     "own, "
                     "--stderr-filter REGEX drops them$",
                     "^0 passed, 0 failed, 5 unsupported, 0 skipped, 0 unresolved$"}},
        runner_case{"AToolThatCrashesInTheRunningTrialFailsEveryRow",
                    {"--bin-dir", bin, caps, "--", "env", "CRASH_IN=capability-run",
                     "@FIX@/tools/crashes-in-trial"},
                    1,
                    {"^needs/table +FAIL +under this tool our trial program did not run as written "
                     "\\(killed by SIGSEGV, stderr \"fixture-tool: internal error at 0x1234\"\\)$",
                     "^0 passed, 5 failed, 0 unsupported, 0 skipped, 0 unresolved$"}},
        // A trial that dies, hangs or prints otherwise than by the
        // capability's own symptom shows a fault of the tool: the rows that
        // need it fail with its evidence, the others run.
        runner_case{"AToolThatCrashesInTheAvxTrialFailsTheAvxRows",
                    {"--bin-dir", bin, caps, "--", "env", "CRASH_IN=capability-avx",
                     "@FIX@/tools/crashes-in-trial"},
                    1,
                    {"^capability avx: fault of the tool in the trial of an AVX instruction: "
                     "killed by SIGSEGV, stderr \"fixture-tool: internal error at 0x1234\"$",
                     "^needs/avx +FAIL +needs avx: fault of the tool in the trial of an AVX "
                     "instruction: killed by SIGSEGV, stderr \"fixture-tool: internal error at "
                     "0x1234\"$",
                     "^needs/nothing +PASS", "^needs/ptrace +PASS",
                     "^4 passed, 1 failed, 0 unsupported, 0 skipped, 0 unresolved$"}},
        runner_case{"AToolThatCrashesInThePtraceTrialFailsThePtraceRows",
                    {"--bin-dir", bin, caps, "--", "env", "CRASH_IN=capability-ptrace",
                     "@FIX@/tools/crashes-in-trial"},
                    1,
                    {"^needs/ptrace +FAIL +needs needs-ptrace: fault of the tool in the trial of "
                     "tracing a child with ptrace: killed by SIGSEGV, stderr",
                     "^4 passed, 1 failed, 0 unsupported"}},
        runner_case{"AToolThatHangsInThePreloadTrialFailsThePreloadRows",
                    {"--timeout-scale", "0.02", "--bin-dir", bin, caps, "--", "env",
                     "HANG_IN=capability-preload", "@FIX@/tools/hangs-in-trial"},
                    1,
                    {"^needs/preload +FAIL +needs preload: fault of the tool in the trial of "
                     "preloading a library \\(LD_PRELOAD\\): timed out after 1.2 s, no output$",
                     "^4 passed, 1 failed, 0 unsupported"}},
        runner_case{"AToolThatPrintsInTheTableTrialFailsTheTableRows",
                    {"--bin-dir", bin, caps, "--", "env", "PRINT_IN=capability-map-table",
                     "@FIX@/tools/prints-in-trial"},
                    1,
                    {"^needs/table +FAIL +needs maps-0x04000000: fault of the tool in the trial "
                     "of mapping the dispatch table at 0x04000000: status 0, stdout line 1: "
                     "expected \"0x4000000\\\\n\", got \"fixture-tool: translated 12 "
                     "blocks\\\\n\"$",
                     "^4 passed, 1 failed, 0 unsupported"}},
        // SIGILL is the AVX trial's symptom, its status of 77 is not.
        runner_case{"AnAvxTrialThatExitsWithTheOthersMissingStatusIsAFault",
                    {"--bin-dir", bin, caps, "--", "env", "EXIT_77_IN=capability-avx",
                     "@FIX@/tools/exits-77-in-trial"},
                    1,
                    {"^needs/avx +FAIL +needs avx: fault of the tool in the trial of an AVX "
                     "instruction: status 77 where it exits 0, no output$"}},
        runner_case{"AMissingRunningTrialLeavesEveryRowUnresolved",
                    {"--bin-dir", "@TMP@/bare", caps, "--", "env"},
                    1,
                    {"^needs/nothing +UNRESOLVED +our trial program .*/capability-run is missing$",
                     "^0 passed, 0 failed, 0 unsupported, 0 skipped, 5 unresolved$"}},
        runner_case{"NativelyTheRunningTrialIsNotNeeded",
                    {"--bin-dir", "@TMP@/bare", caps},
                    0,
                    {"^needs/nothing +PASS", "^5 passed, 0 failed"}},
        // Expectations: the listed word is XFAIL and keeps the run green; a
        // listed row that passes is XPASS, naming the line to remove.
        runner_case{
            "ExpectedFailuresKeepTheRunGreen",
            {"--bin-dir", bin, "--expect", expect + "/mixed.expect", mixed},
            0,
            {R"(^fixture/fail-byte +XFAIL +[0-9.]+ s +stdout line 1: expected "hello, there\\n")",
             "^fixture/missing-program +XFAIL +no program ", "^fixture/noisy +XFAIL ",
             "^fixture/pass +PASS ",
             "^3 passed, 0 failed, 4 xfail, 0 unsupported, 0 skipped, 0 unresolved$"}},
        runner_case{
            "AListedRowThatPassesIsXpassAndFails",
            {"--bin-dir", bin, "--filter", "fixture/pass", "--filter", "fail-byte", "--expect",
             expect + "/passing-listed.expect", mixed},
            1,
            {"^fixture/pass +XPASS +[0-9.]+ s +passed, but .*/passing-listed.expect:2 lists "
             "it as FAIL \\(was broken once\\): remove that line$",
             "^0 passed, 0 failed, 1 xfail, 1 xpass, 0 unsupported, 5 skipped, 0 "
             "unresolved$"}},
        runner_case{"AnUnlistedFailureStillFails",
                    {"--bin-dir", bin, "--filter", "fixture/", "--expect",
                     expect + "/passing-listed.expect", "--exclude", "fixture/pass", mixed},
                    1,
                    {"^fixture/noisy +FAIL ",
                     "^2 passed, 1 failed, 1 xfail, 0 unsupported, 1 "
                     "skipped, 2 unresolved$"}},
        runner_case{"AnEntryNamingNoRowOfTheTableIsStale",
                    {"--bin-dir", bin, "--filter", "fail-byte", "--expect",
                     expect + "/stale.expect", mixed},
                    1,
                    {"^stale expectation .*/stale.expect:3: 'fixture/pa' names no case of the "
                     "table: remove that line$",
                     "^0 passed, 0 failed, 1 xfail, "}},
        runner_case{"AnEntryOutsideTheSelectionIsNotStale",
                    {"--bin-dir", bin, "--filter", "fixture/pass", "--expect",
                     expect + "/mixed.expect", mixed},
                    0,
                    {"^1 passed, 0 failed, 0 unsupported, 6 skipped, 0 unresolved$"},
                    {},
                    {"^stale"}},
        runner_case{"AnotherResultThanTheListedOneFails",
                    {"--bin-dir", bin, "--filter", "fail-byte", "--expect",
                     expect + "/other-word.expect", mixed},
                    1,
                    {"^fixture/fail-byte +FAIL .*; .*/other-word.expect:1 lists it as TIMEOUT "
                     "\\(used to hang\\)$"}},
        runner_case{"AnExpectationMustNameAFailingWord",
                    {"--bin-dir", bin, "--expect", expect + "/bad-word.expect", mixed},
                    2,
                    {},
                    {"bad-word.expect:1: 'PASS' is not FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED$"},
                    {any_row}},
        // A cause in an entry: the row is XFAIL only when it fails that way.
        runner_case{"AListedCrashThatStillCrashesIsXfail",
                    {"--bin-dir", bin, "--expect", expect + "/crash.expect", series, "--", "env",
                     "BREAK_ARG=two", "BREAK_HOW=crash", "@FIX@/tools/breaks-a-row"},
                    0,
                    {"^series/greet/2 +XFAIL +[0-9.]+ s +killed by SIGSEGV, expected status 0;"},
                    {},
                    {"^failed rows"}},
        runner_case{"AListedCrashThatBecameAWrongAnswerFails",
                    {"--bin-dir", bin, "--expect", expect + "/crash.expect", series, "--", "env",
                     "BREAK_ARG=two", "BREAK_HOW=wrong", "@FIX@/tools/breaks-a-row"},
                    1,
                    {"^series/greet/2 +FAIL +[0-9.]+ s +stdout line 1: .* \\(status 0\\); "
                     ".*/crash.expect:1 lists it as FAIL with cause \"killed by SIGSEGV\" \\(the "
                     "tool crashes on it\\), but its cause is \"status 0\"$",
                     "^failed rows \\(1\\):$", "^  series/greet/2 +FAIL +stdout line 1: "}},
        runner_case{"TwoEntriesForOnePatternAreRefusedAndAByteOrderMarkIsNoPartOfAName",
                    {"--bin-dir", bin, "--expect", expect + "/twice.expect", mixed},
                    2,
                    {},
                    {"twice.expect:4: 'fixture/fail-byte' is listed already, at "
                     ".*/twice.expect:2$"},
                    {any_row}},
        // The tool's own last words, not the traceback's first line.
        runner_case{
            "ACrashShowsTheMostTellingLineOfStandardErrorAndTheRecapRepeatsIt",
            {"--bin-dir", bin, series, "--", "env", "BREAK_ARG=two", "BREAK_HOW=exception",
             "@FIX@/tools/breaks-a-row"},
            1,
            {"^series/greet/2 +FAIL +[0-9.]+ s +status 1, expected status 0, stderr "
             "\"AttributeError: 'NoneType' object has no attribute 'cur_thread'\"; "
             "stdout line 1: ",
             "^failed rows \\(1\\):$",
             "^  series/greet/2 +FAIL +status 1, expected status 0, stderr \"AttributeError",
             "^2 passed, 1 failed, "}},
        // Retries: a row that fails once passes on the next attempt.
        runner_case{"ARowThatFailsOnceIsFlakyPassOnARetryAndTheRunGreen",
                    {"--retries", "2", "--bin-dir", bin, series, "--", "env", "BREAK_ARG=two",
                     "BREAK_HOW=once", "BREAK_STATE=@TMP@/broken-once", "@FIX@/tools/breaks-a-row"},
                    0,
                    {"^series/greet/2 +FLAKYPASS +[0-9.]+ s +passed on attempt 2; attempt 1: FAIL "
                     "status 1, expected status 0; stdout line 1: ",
                     "^2 passed, 1 passed on a retry, 0 failed, 0 unsupported, 0 skipped, 0 "
                     "unresolved$"},
                    {},
                    {"^failed rows"}},
        runner_case{"WithoutRetriesARowThatFailsOnceFails",
                    {"--bin-dir", bin, series, "--", "env", "BREAK_ARG=two", "BREAK_HOW=once",
                     "BREAK_STATE=@TMP@/broken-once", "@FIX@/tools/breaks-a-row"},
                    1,
                    {"^series/greet/2 +FAIL ", "^2 passed, 1 failed, "}},
        // An XFAIL row is known: it is not run again (it would pass).
        runner_case{"RetriesLeaveAnXfailRowAlone",
                    {"--retries", "2", "--bin-dir", bin, "--expect", expect + "/once.expect",
                     series, "--", "env", "BREAK_ARG=two", "BREAK_HOW=once",
                     "BREAK_STATE=@TMP@/broken-once", "@FIX@/tools/breaks-a-row"},
                    0,
                    {"^series/greet/2 +XFAIL ", "^2 passed, 0 failed, 1 xfail, "}},
        runner_case{"RetriesAreACount",
                    {"--retries", "-1", "--bin-dir", bin, series},
                    2,
                    {},
                    {"--retries takes a number from 0 to 100"}},
        // Figures only from work done: not over an XFAIL row, and a series
        // of one passing row is no series.
        runner_case{
            "AnXfailRowEntersNoFigure",
            {"--compare-native", "--bin-dir", bin, "--expect", expect + "/crash.expect", series,
             "--", "env", "BREAK_ARG=two", "BREAK_HOW=crash", "@FIX@/tools/breaks-a-row"},
            0,
            {"^series/greet/2 +XFAIL +[0-9.]+ s +[0-9.]+ s +killed by",
             "geometric mean over the 2 rows that passed on both sides: ",
             "^series series/greet, 2 rows: start-up "}},
        runner_case{"ASeriesNeedsTwoPassingRows",
                    {"--compare-native", "--bin-dir", bin, "--filter", "series/greet/1", "--filter",
                     "series/greet/2", series, "--", "env", "BREAK_ARG=two", "BREAK_HOW=crash",
                     "@FIX@/tools/breaks-a-row"},
                    1,
                    {"geometric mean over the 1 row that passed on both sides: "},
                    {},
                    {"^series "}},
        runner_case{"ATimeOutIsItsOwnWord",
                    {"--timeout-scale", "0.5", "--bin-dir", bin, "--filter", "timeout", processes},
                    1,
                    {"^0 passed, 0 failed, 1 timed out, 0 unsupported, [0-9]+ skipped, 0 unresolved$"}},
        runner_case{"RequireAllFailsOnAnUnsupportedRow",
                    {"--require-all", "--bin-dir", bin, caps, "--", "@FIX@/tools/without-avx"},
                    1,
                    {"^needs/avx +UNSUPPORTED ", "^4 passed, 0 failed, 1 unsupported"}},
        runner_case{
            "RequireAllAcceptsAnExpectedUnsupportedRow",
            {"--require-all", "--expect", expect + "/avx.expect", "--bin-dir", bin, caps, "--",
             "@FIX@/tools/without-avx"},
            0,
            {"^needs/avx +XFAIL +needs avx: ", "^4 passed, 0 failed, 1 xfail, 0 unsupported"}},
        runner_case{"RequireAllAllowsHeavyRowsSkippedUnderAWrapper",
                    {"--require-all", "--bin-dir", bin, "--filter", "heavy", "--filter", "pass",
                     mixed, "--", "env"},
                    0,
                    {"^fixture/heavy +SKIPPED +heavy: "}},
        runner_case{"ExpectedUnsupportedRowsAloneAreNoSuccess",
                    {"--bin-dir", bin, "--filter", "needs/avx", "--expect", expect + "/avx.expect",
                     caps, "--", "@FIX@/tools/without-avx"},
                    1,
                    {"^needs/avx +XFAIL ", "^0 passed, 0 failed, 1 xfail, 0 unsupported"}},
        runner_case{
            "TagsAndExclusionsSelect",
            {"--bin-dir", bin, "--tag", "avx", "--tag", "preload", "--exclude", "needs/pre*", caps},
            0,
            {"^needs/avx +PASS", "^1 passed, 0 failed, 0 unsupported, 4 skipped"},
            {},
            {"^needs/preload", "^needs/nothing"}},
        // Standard error: --ignore-stderr never passes a row whose verdict
        // is there; --stderr-filter drops the lines it matches, in every row.
        runner_case{"IgnoringStderrNeverPassesARowCheckedOnIt",
                    {"--ignore-stderr", "--bin-dir", bin, "--filter", "noisy", "--filter",
                     "counted", mixed, causes},
                    0,
                    {"^fixture/noisy +PASS ",
                     "^causes/counted +UNSUPPORTED +its verdict is on standard error, which "
                     "--ignore-stderr does not compare \\(--stderr-filter REGEX drops only the "
                     "tool's own lines\\)$"}},
        runner_case{"AStderrFilterDropsTheLinesItMatches",
                    {"--stderr-filter", "^ban+er$", "--stderr-filter", "^never", "--bin-dir", bin,
                     "--filter", "noisy", mixed},
                    0,
                    {"^fixture/noisy +PASS "}},
        runner_case{
            "AStderrFilterAppliesToEveryRow",
            {"--stderr-filter", "^banner", "--bin-dir", bin, "--filter", "counted", causes},
            1,
            {R"(^causes/counted +FAIL .* stderr line 1: expected "banner\\n", got end of output)"}},
        runner_case{"ABadStderrFilterIsRefused",
                    {"--stderr-filter", "(", "--bin-dir", bin, mixed},
                    2,
                    {},
                    {"--stderr-filter takes an extended regular expression, not '\\('$"}},
        runner_case{"ALogDirThatCannotBeMadeIsRefused",
                    {"--log-dir", "@TMP@/none/deeper", "--bin-dir", bin, mixed},
                    2,
                    {},
                    {"^known-answers: cannot write to --log-dir .*/none/deeper$"},
                    {any_row}},
        runner_case{"AShardAndAShardCountThatDisagreeAreRefused",
                    {"--shard", "3/4", "--shard-count", "2", "--bin-dir", bin, mixed},
                    2,
                    {},
                    {"^known-answers: --shard 3/4 is one of 4 shards, --shard-count says 2$"},
                    {any_row}},
        runner_case{"AShardCountAndAShardThatDisagreeAreRefused",
                    {"--shard-count", "2", "--shard", "3/4", "--bin-dir", bin, mixed},
                    2,
                    {},
                    {"^known-answers: --shard 3/4 is one of 4 shards, --shard-count says 2$"},
                    {any_row}},
        runner_case{"ASelectionOfNothingIsRefused",
                    {"--bin-dir", bin, "--tag", "avx", "--exclude", "needs/*", caps},
                    2,
                    {},
                    {"^known-answers: no case matches --tag 'avx' --exclude 'needs/\\*'$"},
                    {any_row}}),
    [](const testing::TestParamInfo<runner_case>& info) { return info.param.title; });

// Runs the mixed table under `env`, a wrapper that changes nothing, so that the report has a
// wrapper to name and the heavy row is skipped. One run covers a failing, a passing, a skipped and
// an unresolved row.
TEST_F(RunnerTest, WritesEveryFieldOfEachCaseAndTheRunAsJson) {
  const std::string json = dir + "/report.json";
  process_result r = run({"--bin-dir", bin, "--json", json, mixed, "--", "env"});
  // Status 1 is what this table gives, as it holds rows that fail; anything else means there may
  // be no report worth reading. It is fatal for that reason.
  ASSERT_EQ(exit_status(r), 1) << r.stderr_bytes;
  // With exceptions turned off, text that is no JSON gives a discarded value, which is not an
  // object, so the next line fails the test cleanly instead of an exception ending it.
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& meta = report["meta"];
  for (const char* key : {"runner_version", "date", "host", "kernel", "processor", "usable_cores",
                          "wrapper", "wrapper_version", "commit", "jobs"})
    EXPECT_TRUE(meta.contains(key)) << key;
  // The wrapper is kept as a list of words, not as one joined string, so words with blanks stay
  // distinct.
  EXPECT_EQ(meta["wrapper"], nlohmann::json::array({"env"}));
  EXPECT_GE(meta["usable_cores"].get<int>(), 1);
  // Two pass here, not three as in the native run, since the heavy row is not run under a wrapper
  // and counts as the one skipped.
  EXPECT_EQ(meta["totals"]["passed"], 2);
  EXPECT_EQ(meta["totals"]["skipped"], 1);

  // Indexed by name so that the checks below do not depend on the order of the rows in the report.
  std::map<std::string, nlohmann::json> cases;
  for (const auto& c : report["cases"])
    cases[c["name"]] = c;
  // Seven different names: every row of the table is in the report, the skipped and unresolved
  // ones included, and none has taken the place of another in the map.
  ASSERT_EQ(cases.size(), 7u);
  const auto& fail = cases["fixture/fail-byte"];
  EXPECT_EQ(fail["result"], "FAIL");
  // The command is what was really executed: the wrapper's words, then the program's full path in
  // the bin dir, then the case's arguments.
  EXPECT_EQ(fail["command"], nlohmann::json::array({"env", fixture_bin + "/greet", "world"}));
  EXPECT_EQ(fail["expected_status"], 0);
  // Expected and actual status agree here; the row fails on its output alone, which is why
  // `signal` is null and the stdout below is the wrong greeting.
  EXPECT_EQ(fail["actual_status"], 0);
  EXPECT_TRUE(fail["signal"].is_null());
  EXPECT_EQ(fail["stdout"], "hello, world\n");
  EXPECT_EQ(fail["stderr"], "");
  // Elapsed time and memory must be above zero for a program that ran, but its processor time may
  // be reported as 0 for one this short, hence the weaker check on cpu_seconds.
  EXPECT_GT(fail["wall_seconds"].get<double>(), 0);
  EXPECT_GE(fail["cpu_seconds"].get<double>(), 0);
  EXPECT_GT(fail["max_rss_kib"].get<int64_t>(), 0);
  // A pass need not mean status 0: this case expects 3, and the report gives the status the
  // program ended with.
  EXPECT_EQ(cases["fixture/pass"]["actual_status"], 3);
  EXPECT_EQ(cases["fixture/heavy"]["result"], "SKIPPED");
  EXPECT_EQ(cases["fixture/missing-program"]["result"], "UNRESOLVED");
  // No program was started for this row, so its status is null and not a number that could be
  // taken for a real one.
  EXPECT_TRUE(cases["fixture/missing-program"]["actual_status"].is_null());
}

// Checks the JUnit report in two ways: against the schema for its structure, and by searching for
// pieces of text that show how each result is mapped.
TEST_F(RunnerTest, WritesJUnitThatTheSchemaAccepts) {
  if (!is_executable("xmllint")) GTEST_SKIP() << "xmllint is not installed";
  const std::string xml = dir + "/report.xml";
  // The status is not looked at here; the table is known to fail, and the report must be written
  // all the same.
  run({"--bin-dir", bin, "--junit", xml, mixed});
  process_result valid =
      run_process({"xmllint", "--noout", "--schema", fixtures + "/junit.xsd", xml}, "", 30);
  // xmllint exits with 0 only if the file is well formed and valid; its messages on standard error
  // say which element is wrong.
  EXPECT_EQ(exit_status(valid), 0) << valid.stderr_bytes;
  const std::string text = read_file(xml);
  // The case's program is the class name and the case's own name the test name.
  EXPECT_NE(text.find("<testcase classname=\"greet\" name=\"fixture/fail-byte\""),
            std::string::npos);
  // The quotes of the message are escaped for an attribute, and the line end appears as a
  // backslash and an n, so the message stays on one line.
  EXPECT_NE(text.find("<failure message=\"stdout line 1: expected &quot;hello, there\\n&quot;"),
            std::string::npos)
      << text;
  // A row that could not be run is an error, one that ran and gave a wrong answer a failure. JUnit
  // readers count the two apart.
  EXPECT_NE(text.find("<error message=\"no program "), std::string::npos);
  // The same seven rows as in the printed table: 2 failed, 2 unresolved as errors. Nothing is
  // skipped, as the heavy row runs when there is no wrapper.
  EXPECT_NE(text.find("tests=\"7\" failures=\"2\" errors=\"2\" skipped=\"0\""), std::string::npos);
}

// `true` as the wrapper ignores the program it is given and exits 0 without output, which is just
// what the one silent case expects. The running trial has to expose it, and all reports must carry
// the same evidence.
TEST_F(RunnerTest, ReportsAFailureForAToolThatRunsNothing) {
  const std::string json = dir + "/report.json", xml = dir + "/report.xml";
  process_result r = run({"--bin-dir", bin, "--json", json, "--junit", xml, silent, "--", "true"});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  // The trial program exits with 200 and prints "ran"; a tool that does nothing gives 0 and no
  // output, so it cannot be taken for one that works. The same sentence is searched for in the
  // row's detail, the capability list and the JUnit message.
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
  // The expected value is put together as JSON text around the evidence. That works because the
  // evidence holds no quote or backslash; with one, it would have to be escaped first.
  EXPECT_EQ(report["meta"]["capabilities"],
            nlohmann::json::parse(R"([{"name": "run", "result": "fault", "evidence": ")" +
                                  evidence + "\"}]"));
  // The evidence holds no character that XML escapes in an attribute either, so it can be searched
  // for as it is.
  EXPECT_NE(read_file(xml).find("<failure message=\"" + evidence + "\""), std::string::npos)
      << read_file(xml);
}

// Each trial the rows needed, in the trials' order after the running one,
// and what the build states it was built without; nothing natively.
TEST_F(RunnerTest, WritesWhatEachTrialFoundInTheJson) {
  // Three runs write to the same path, each replacing the report before it: one with a missing
  // trial and a built-without entry, one with a tool that lacks a capability, and one natively.
  const std::string json = dir + "/report.json";
  process_result r = run({"--bin-dir", "@TMP@/bin", "--json", json, "--filter", "nothing",
                          "--filter", "avx", "--filter", "table", caps, "--", "env"});
  // Status 1 comes from the table row, whose trial program is not in this bin dir and which is
  // therefore unresolved.
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& found = report["meta"]["capabilities"];
  // One entry for the running trial and one for each of the two capabilities the selected rows
  // need. The list follows the order of the trials, so maps-0x04000000 comes before avx although
  // the filters name avx first.
  ASSERT_EQ(found.size(), 3u) << found.dump(2);
  EXPECT_EQ(found[0], nlohmann::json::parse(
                          R"j({"name": "run", "result": "present", "evidence": "status 200, stdout \"ran\""})j"));
  // The evidence holds a path into the test's folder, so this entry is checked field by field with
  // a pattern rather than as a whole.
  EXPECT_EQ(found[1]["name"], "maps-0x04000000");
  EXPECT_EQ(found[1]["result"], "unresolved");
  EXPECT_TRUE(has_line_matching(found[1]["evidence"], "capability-map-table is missing$"))
      << found[1];
  // The delimiter j is needed on this raw string: the evidence ends in `)"`, which would close a
  // raw string without one.
  EXPECT_EQ(found[2], nlohmann::json::parse(R"j({"name": "avx", "result": "built-without",
      "evidence": "the build states it was built without it (built-without)"})j"));

  r = run({"--bin-dir", bin, "--json", json, "--filter", "ptrace", "--filter", "table", caps,
           "--", "@FIX@/tools/table-taken"});
  // A missing capability makes its row unsupported, and that alone does not fail a run without
  // --strict or --require-all.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  // No entry for avx or preload: their rows are filtered out, so their trials are not run. What
  // was found is given as "present" with the trial's own output, or as "missing" with the reason
  // the rows print.
  EXPECT_EQ(report["meta"]["capabilities"], nlohmann::json::parse(R"([
      {"name": "run", "result": "present", "evidence": "status 200, stdout \"ran\""},
      {"name": "needs-ptrace", "result": "present", "evidence": "status 0, stdout \"ptrace\""},
      {"name": "maps-0x04000000", "result": "missing", "evidence":
       "under this tool mapping the dispatch table at 0x04000000 fails: mmap at 0x4000000 gave 0x4a86000"}])"));

  // Natively no trial runs, so the list is there but empty.
  r = run({"--bin-dir", bin, "--json", json, caps});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  EXPECT_EQ(report["meta"]["capabilities"], nlohmann::json::array());
}

// Takes the command that --verbose prints below a failing row and runs it through a shell. It must
// give the output the row failed on, not the output the case expected.
TEST_F(RunnerTest, VerbosePrintsACommandThatReproducesTheFailure) {
  process_result r =
      run({"--verbose", "--bin-dir", bin, "--filter", "fail-byte", mixed, "--", "env"});
  std::string line;
  std::istringstream lines(r.stdout_bytes);
  const std::string marker = "    reproduce: ";
  // Keeps the text after the marker from the last line that starts with it; with one failing row
  // selected there is one such line.
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(marker, 0) == 0) line = l.substr(marker.size());
  ASSERT_FALSE(line.empty()) << r.stdout_bytes;
  // The shell has to parse the line as a user's would after pasting it, so a word that the runner
  // quoted wrongly shows up here as different output.
  process_result again = run_process({"/bin/sh", "-c", line}, "", 30);
  EXPECT_EQ(again.stdout_bytes, "hello, world\n") << line;
  // The rows that ran, not those outside the selection.
  EXPECT_FALSE(has_line_matching(r.stdout_bytes, "^fixture/pass ")) << r.stdout_bytes;
}

// Input that starts with '-' is no option of the reproducer's printf.
TEST_F(RunnerTest, VerboseReproducesInputThatStartsWithADash) {
  // bare/ has no cat, so one is linked in for this test. No wrapper is given, so the trials
  // missing from that folder do not matter.
  std::filesystem::create_symlink("/bin/cat", dir + "/bare/cat");
  // The case feeds "-n 5" and a line end to cat and expects "x", so it is bound to fail; only a
  // failing row gets a line to reproduce it.
  std::ofstream(dir + "/dash.cases") << "case dash\nrun cat\nstdin \"-n 5\\n\"\nstdout \"x\"\n";
  process_result r = run({"--verbose", "--bin-dir", "@TMP@/bare", "@TMP@/dash.cases"});
  std::string line;
  std::istringstream lines(r.stdout_bytes);
  const std::string marker = "    reproduce: ";
  for (std::string l; std::getline(lines, l);)
    if (l.rfind(marker, 0) == 0) line = l.substr(marker.size());
  ASSERT_FALSE(line.empty()) << r.stdout_bytes;
  process_result again = run_process({"/bin/sh", "-c", line}, "", 30);
  // cat gives back what it was fed, so the output shows the input byte for byte. A printf that
  // took "-n" for an option would lose it or print an error, which the message then shows.
  EXPECT_EQ(again.stdout_bytes, "-n 5\n") << line << "\n" << again.stderr_bytes;
}

// Each selected row runs three times on each side; `env` adds next to nothing, so the ratio itself
// is not checked, only that it is there.
TEST_F(RunnerTest, ComparesWithNativeRunsAndGivesTheGeometricMean) {
  const std::string json = dir + "/report.json";
  process_result r = run({"--compare-native", "--repeat", "3", "--bin-dir", bin, "--json", json,
                          "--filter", "pass", "--filter", "env", mixed, "--", "env"});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  // With --compare-native the table has two time columns and a slowdown column, where it otherwise
  // has one time.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^case +result +native +tool +slowdown +detail$"));
  EXPECT_TRUE(
      has_line_matching(r.stdout_bytes, "^fixture/pass +PASS +[0-9.]+ s +[0-9.]+ s +[0-9.]+x"))
      << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  EXPECT_TRUE(report["meta"]["slowdown_geometric_mean"].is_number());
  // The rows outside the filters are in the report too, as SKIPPED, and have nothing to compare;
  // only the passing ones are looked at.
  for (const auto& c : report["cases"])
    if (c["result"] == "PASS") {
      EXPECT_TRUE(c["native_cpu_seconds"].is_number()) << c.dump();
      EXPECT_TRUE(c["slowdown"].is_number()) << c.dump();
    }
}

// Slowdowns only for rows that did their work on both sides; every
// repeat's sample is kept; a series gets its fitted figures.
TEST_F(RunnerTest, FiguresAreTakenOnlyOverRowsThatPassedOnBothSides) {
  // Four rows run: one that fails on both sides and the three of the greet series. The failing one
  // makes the run exit with 1 but must stay out of every figure.
  const std::string json = dir + "/report.json";
  process_result r = run({"--compare-native", "--repeat", "2", "--bin-dir", bin, "--json", json,
                          "--filter", "fail-byte", "--filter", "series/", mixed,
                          "@FIX@/series.cases", "--", "env"});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  // Three, not four: fixture/fail-byte ran but did not pass. The range in brackets comes from the
  // repeats, of which there are two here.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "geometric mean over the 3 rows that passed on "
                                                "both sides: [0-9.]+x \\(repeats [0-9.]+x to"))
      << r.stdout_bytes;
  // The pattern admits a minus sign, as a start-up time that is fitted to a few measurements can
  // come out below zero.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^series series/greet, 3 rows: start-up -?[0-9.]+ s"))
      << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  for (const auto& c : report["cases"]) {
    // Rows outside the two filters are listed without having run, so none of the checks below
    // applies to them.
    if (c["result"] == "SKIPPED") continue;
    if (c["name"] == "fixture/fail-byte") {
      EXPECT_TRUE(c["slowdown"].is_null()) << c.dump();
      EXPECT_TRUE(c["slowdown_spread"].is_null());
      EXPECT_EQ(c["samples"]["cpu_seconds"].size(), 1u);  // a failing row is not repeated
      EXPECT_TRUE(c["series"].is_null());
    } else {
      // --repeat 2 keeps two samples for each side, and the spread is a pair with the lower
      // slowdown first.
      EXPECT_TRUE(c["slowdown"].is_number()) << c.dump();
      EXPECT_EQ(c["samples"]["wall_seconds"].size(), 2u);
      EXPECT_EQ(c["samples"]["native_cpu_seconds"].size(), 2u);
      EXPECT_LE(c["slowdown_spread"][0].get<double>(), c["slowdown_spread"][1].get<double>());
      EXPECT_EQ(c["series"], "series/greet");
      // The amount of work the case states for itself, against which the times of a series are
      // fitted.
      EXPECT_TRUE(c["work"].is_number());
    }
  }
  // The figures of the whole run repeat what the table printed: the rows counted, their mean and
  // one entry for the only series.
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
  // The tool breaks the row whose argument is "two" the first time and leaves a mark in the
  // BREAK_STATE file, so the second attempt passes. The file lies in the test's own folder, so
  // each test starts unbroken.
  const std::string json = dir + "/report.json", xml = dir + "/report.xml";
  process_result r =
      run({"--retries", "1", "--repeat", "3", "--compare-native", "--json", json, "--junit", xml,
           "--bin-dir", bin, "@FIX@/series.cases", "--", "env", "BREAK_ARG=two", "BREAK_HOW=once",
           "BREAK_STATE=@TMP@/broken-once", "@FIX@/tools/breaks-a-row"});
  // A row that passes on a retry does not make the run fail.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  EXPECT_EQ(report["meta"]["totals"]["flakypass"], 1);
  EXPECT_EQ(report["meta"]["retries"], 1);
  // Of the three rows of the series the two that passed at the first attempt are counted; the
  // flaky one is left out.
  EXPECT_EQ(report["meta"]["figures"]["rows"], 2);
  for (const auto& c : report["cases"]) {
    if (c["name"] != "series/greet/2") continue;
    EXPECT_EQ(c["result"], "FLAKYPASS");
    // --repeat is 3 and there are three samples, those of the attempt that passed. The attempt
    // that failed is kept apart in failed_attempts.
    EXPECT_EQ(c["samples"]["cpu_seconds"].size(), 3u) << c.dump();
    EXPECT_TRUE(c["slowdown"].is_null()) << c.dump();
    ASSERT_EQ(c["failed_attempts"].size(), 1u) << c.dump();
    EXPECT_EQ(c["failed_attempts"][0]["result"], "FAIL");
  }
  const std::string junit = read_file(xml);
  // JUnit has no word for a flaky pass, so the row counts as neither failure, error nor skipped,
  // and its story goes into system-out.
  EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"0\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("<system-out>FLAKYPASS: passed on attempt 2; attempt 1: FAIL status 1"),
            std::string::npos)
      << junit;
}

// Writes small reports by hand and compares them, so that the results and times are exactly known.
// It covers one row that got worse, one that got better and a file that is no JSON.
TEST_F(RunnerTest, ComparesTwoReportsAndFailsWhenARowGotWorse) {
  // Writes a report of two rows, "a" passing with the given time and "b" with the given result,
  // and returns its path. The temporary stream is closed at the end of its statement, so the file
  // is complete before anything reads it.
  auto report = [&](const std::string& name, const std::string& second_result, double seconds) {
    nlohmann::json r = {{"meta", nlohmann::json::object()},
                        {"cases",
                         {{{"name", "a"}, {"result", "PASS"}, {"cpu_seconds", seconds}},
                          {{"name", "b"}, {"result", second_result}, {"cpu_seconds", 1.0}}}}};
    std::ofstream(dir + "/" + name) << r.dump();
    return dir + "/" + name;
  };
  const std::string old_report = report("old.json", "PASS", 1.0);
  // Row a takes 2.0 s where it took 1.0 s, row b fails where it passed. The status is 1 because of
  // b; without --slower-than the doubled time is shown only.
  process_result worse = run({"compare", old_report, report("worse.json", "FAIL", 2.0)});
  EXPECT_EQ(exit_status(worse), 1);
  // A time ratio only where the row did its work in both.
  EXPECT_TRUE(
      has_line_matching(worse.stdout_bytes, "^b +PASS +FAIL +PASS \u2192 FAIL \\(worse\\)$"))
      << worse.stdout_bytes;
  // 2.0 / 1.0 is the ratio 2.00. Row b has none, as it did not pass in both reports, so the mean
  // below covers one row and is 2.000 too.
  EXPECT_TRUE(has_line_matching(worse.stdout_bytes, "^a +PASS +PASS +2.00 *$"));
  EXPECT_TRUE(has_line_matching(worse.stdout_bytes,
                                "geometric mean over the 1 row that passed in both: 2.000$"));

  // The same kind of pair the other way round: b goes from FAIL to PASS, which is a change but no
  // reason to fail.
  process_result better = run({"compare", report("failed.json", "FAIL", 1.0), old_report});
  EXPECT_EQ(exit_status(better), 0) << better.stdout_bytes;

  std::ofstream(dir + "/broken.json") << "{";
  // 2 for a report that cannot be parsed keeps "could not compare" apart from 1, "something got
  // worse".
  EXPECT_EQ(exit_status(run({"compare", old_report, dir + "/broken.json"})), 2);
}

// --history: every run's report kept in the folder under a name of its
// own, and at the end what changed since the report before it of the same
// tool, build and table, worse rows first.
TEST_F(RunnerTest, HistoryKeepsEveryReportAndNamesTheRowsThatChanged) {
  // greet is a shell script in this folder and not a link, so its answer can be changed between
  // two runs while the command line and table stay the same.
  std::filesystem::create_directory(dir + "/changing");
  const std::string greet = dir + "/changing/greet";
  // Rewrites the script so that it greets with `word`. A new file is not executable, so the
  // permissions are set after writing; on the second call they are set again without harm.
  auto greeting = [&](const std::string& word) {
    std::ofstream(greet) << "#!/bin/sh\necho \"" << word << ", $1\"\n";
    std::filesystem::permissions(greet, std::filesystem::perms::owner_all);
  };
  // The two cases expect opposite greetings. With "hello" h/hello passes and h/hi fails, with "hi"
  // it is the other way round, so the second run has one row worse and one better, and both runs
  // exit with 1.
  std::ofstream(dir + "/history.cases")
      << "case h/hello\nrun greet world\nstdout \"hello, world\\n\"\n\n"
         "case h/hi\nrun greet there\nstdout \"hi, there\\n\"\n";
  // The same arguments for both runs: a report is compared with an earlier one of the same tool,
  // build and table only, and the blank in the folder's name is there on purpose.
  const std::vector<std::string> args = {"--bin-dir", "@TMP@/changing", "@TMP@/history.cases",
                                         "--history", "@TMP@/the history"};
  greeting("hello");
  process_result first = run(args);
  EXPECT_EQ(exit_status(first), 1) << first.stdout_bytes << first.stderr_bytes;
  // The first run finds an empty history and has to say so, rather than print no comparison at
  // all.
  EXPECT_TRUE(has_line_matching(first.stdout_bytes,
                                "^history: no earlier report of this tool, build and table in "))
      << first.stdout_bytes;
  greeting("hi");
  process_result second = run(args);
  EXPECT_EQ(exit_status(second), 1) << second.stdout_bytes << second.stderr_bytes;
  std::vector<std::string> kept;
  for (const auto& e : std::filesystem::directory_iterator(dir + "/the history"))
    kept.push_back(e.path().filename());
  // directory_iterator gives no fixed order. The names begin with the date and time, so sorting
  // them puts the report of the first run in front.
  std::sort(kept.begin(), kept.end());
  ASSERT_EQ(kept.size(), 2u);
  EXPECT_TRUE(
      testing::internal::RE::FullMatch(kept[0], "[0-9]{4}-[0-9]{2}-[0-9]{2}T[0-9]{6}Z\\.json"))
      << kept[0];
  const std::string& text = second.stdout_bytes;
  // The first 18 characters are the time stamp up to and including its Z: 10 for the date, 1 for
  // the T, 6 for the time and 1 for the Z. The pattern can use them as they are, since digits, '-'
  // and letters have no special meaning in it.
  EXPECT_TRUE(has_line_matching(text, "^since .*/the history/" + kept[0].substr(0, 18) +
                                          ".* \\(.*\\): 1 row worse, 1 better$"))
      << text;
  // Searched for as plain text, with the line end before it and the two blanks, so that the layout
  // of the list is checked along with its words.
  const size_t worse = text.find(
      "\n  worse   h/hello  PASS \u2192 FAIL  stdout line 1: expected "
      "\"hello, world\\n\", got \"hi, world\\n\" (status 0)\n");
  EXPECT_NE(worse, std::string::npos) << text;
  EXPECT_LT(worse, text.find("\n  better  h/hi     FAIL \u2192 PASS  was: stdout line 1:"));
}

// A full round: run the table, turn its report into a list of expected failures, run again with
// that list. The second run must be green although the same rows fail in the same way.
TEST_F(RunnerTest, ExpectWritesTheFailuresOfARunAndKeepsTheNextRunGreen) {
  const std::string first = dir + "/first.json", list = dir + "/tool.expect";
  ASSERT_EQ(exit_status(run({"--bin-dir", bin, "--json", first, mixed, "--", "env"})), 1);
  // `expect` prints the list on standard output and leaves it to the caller to store it, which the
  // next lines do.
  process_result written = run({"expect", first});
  ASSERT_EQ(exit_status(written), 0) << written.stderr_bytes;
  std::ofstream(list) << written.stdout_bytes;
  // Every row that ran and did not pass, with its first detail line; the
  // heavy row (skipped under a wrapper) and the passing ones are not there.
  std::vector<std::string> entries;
  std::istringstream lines(written.stdout_bytes);
  // An entry starts with the case's name, which ends at the first blank; empty lines and those
  // starting with '#' are no entries.
  for (std::string line; std::getline(lines, line);)
    if (!line.empty() && line[0] != '#') entries.push_back(line.substr(0, line.find(' ')));
  EXPECT_EQ(entries, (std::vector<std::string>{"fixture/fail-byte", "fixture/missing-program",
                                               "fixture/not-executable", "fixture/noisy"}))
      << written.stdout_bytes;
  // The noisy program exits with 0 and fails on what it prints to standard error, so its cause is
  // the status and the rest of the line the first mismatch.
  EXPECT_TRUE(has_line_matching(written.stdout_bytes,
                                "^fixture/noisy +FAIL +cause=\"status 0\" +stderr line 1: "))
      << written.stdout_bytes;

  const std::string json = dir + "/second.json", xml = dir + "/second.xml";
  process_result again = run(
      {"--bin-dir", bin, "--expect", list, "--json", json, "--junit", xml, mixed, "--", "env"});
  // Nothing failed that was not listed, and two rows passed, so the run counts as a success.
  EXPECT_EQ(exit_status(again), 0) << again.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  const auto& totals = report["meta"]["totals"];
  // The four listed rows move from failed and unresolved to xfail; missing programs are covered by
  // the list just as wrong output is.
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
  // Five skipped: the four XFAIL rows and the heavy one. JUnit has no element for an expected
  // failure, and skipped is the one that readers do not show in red.
  EXPECT_NE(junit.find("failures=\"0\" errors=\"0\" skipped=\"5\""), std::string::npos) << junit;
  EXPECT_NE(junit.find("<skipped message=\"XFAIL: stderr line 1: "), std::string::npos) << junit;
  // The digest is over the case files' bytes, as sha256sum has it.
  if (is_executable("sha256sum")) {
    // sha256sum prints 64 hexadecimal digits and then the file's name, so the first 64 characters
    // are the digest. One case file was given, so the table's digest is that file's.
    process_result sum = run_process({"sha256sum", fixtures + "/mixed.cases"}, "", 30);
    EXPECT_EQ(report["meta"]["table_digest"], sum.stdout_bytes.substr(0, 64));
  }
}

// One pair of reports per kind of change, with the status compare gives.
TEST_F(RunnerTest, CompareFailsOnEveryKindOfWorse) {
  // Writes a report with the given rows and returns its path. Writing to a name again replaces the
  // file, which the loop below relies on; `meta` is an empty object unless a test needs a field in
  // it.
  auto write = [&](const std::string& name, const nlohmann::json& cases,
                   const nlohmann::json& meta = nlohmann::json::object()) {
    std::ofstream(dir + "/" + name) << nlohmann::json{{"meta", meta}, {"cases", cases}}.dump();
    return dir + "/" + name;
  };
  // A report's list with the single row "a". The time is the same in each, so two passing rows
  // give a ratio of 1.00 and no change of speed gets in the way.
  auto one = [](const std::string& result) {
    return nlohmann::json::array({{{"name", "a"}, {"result", result}, {"cpu_seconds", 1.0}}});
  };
  // A result before, a result now, the status compare must give without options, and a pattern for
  // the line it prints.
  struct change {
    const char* before;
    const char* now;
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
  // Every pair is compared twice: plainly, where only a change for the worse gives 1, and with
  // --fail-on-change, where any change of the word does. FAIL to PASS thus gives 0 and then 1.
  for (const auto& c : changes) {
    const std::string old_report = write("old.json", one(c.before)),
                      new_report = write("new.json", one(c.now));
    process_result r = run({"compare", old_report, new_report});
    EXPECT_EQ(exit_status(r), c.status) << c.before << " -> " << c.now << "\n" << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, c.shown)) << c.shown << "\n" << r.stdout_bytes;
    // One side is made a std::string so that the words are compared; two const char pointers would
    // be compared by address.
    EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", old_report, new_report})),
              std::string(c.before) == c.now ? 0 : 1)
        << c.before << " -> " << c.now;
  }

  // Rows a and b, against which the one-row reports below show a row that went and one that came.
  const nlohmann::json two = {{{"name", "a"}, {"result", "PASS"}},
                              {{"name", "b"}, {"result", "FAIL"}}};
  // The same word for another cause: listed, and counted as a change.
  auto ended = [](const std::string& result, const std::string& cause) {
    // A row with a cause and no time, to vary the cause while the result word stays the same.
    return nlohmann::json::array({{{"name", "a"}, {"result", result}, {"cause", cause}}});
  };
  const std::string crashed = write("crashed.json", ended("XFAIL", "killed by SIGSEGV")),
                    wrong = write("wrong.json", ended("XFAIL", "status 0"));
  process_result cause = run({"compare", crashed, wrong});
  // A new cause under the same word is no worse, so plain compare shows it and gives 0.
  // --fail-on-change counts it, and gives 0 again only when both files are the same report.
  EXPECT_EQ(exit_status(cause), 0) << cause.stdout_bytes;
  EXPECT_TRUE(has_line_matching(
      cause.stdout_bytes, "^a +XFAIL +XFAIL +cause changed: killed by SIGSEGV \u2192 status 0$"))
      << cause.stdout_bytes;
  EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", crashed, wrong})), 1);
  EXPECT_EQ(exit_status(run({"compare", "--fail-on-change", crashed, crashed})), 0);

  // Row b was a failure, and its disappearance still counts as worse: a row that is no longer run
  // can no longer be seen to fail or pass.
  process_result removed = run({"compare", write("two.json", two), write("one.json", one("PASS"))});
  EXPECT_EQ(exit_status(removed), 1);
  EXPECT_TRUE(has_line_matching(removed.stdout_bytes, "^b +FAIL +- +row removed \\(worse\\)$"))
      << removed.stdout_bytes;
  // A new row is not worse even if it fails, as there is nothing to compare it with. The two
  // digests differ because the table has grown, and that is said in a line of its own.
  process_result added = run({"compare", write("one.json", one("PASS"), {{"table_digest", "0a"}}),
                              write("two.json", two, {{"table_digest", "0b"}})});
  EXPECT_EQ(exit_status(added), 0) << added.stdout_bytes;
  EXPECT_TRUE(has_line_matching(added.stdout_bytes, "^b +- +FAIL +new row$"));
  EXPECT_TRUE(has_line_matching(added.stdout_bytes, "^the table changed \\(digest 0a, now 0b\\)"));
  // Both reports have the same single row, so status 1 comes from stopped_by alone: a run that was
  // cut short cannot vouch for the rest.
  process_result stopped = run({"compare", write("one.json", one("PASS")),
                                write("stopped.json", one("PASS"), {{"stopped_by", "SIGINT"}})});
  EXPECT_EQ(exit_status(stopped), 1);
  EXPECT_TRUE(has_line_matching(stopped.stdout_bytes, "stopped by SIGINT"));

  // Slower beyond the spread: the fastest new repeat against the slowest old.
  auto timed = [&](const std::string& name, std::vector<double> samples) {
    // The row's own time is the middle one of the samples, which are given in rising order: of
    // three the one at index 1. The samples are stored beside it so that compare can see the
    // spread.
    return write(name, {{{"name", "a"},
                         {"result", "PASS"},
                         {"cpu_seconds", samples[samples.size() / 2]},
                         {"samples", {{"cpu_seconds", samples}}}}});
  };
  // The slowest of these repeats, 1.2 s, is what a new report's fastest repeat is measured
  // against.
  const std::string steady = timed("steady.json", {1.0, 1.1, 1.2});
  // The middle times are 2.0 and 1.1 s, a ratio of 1.82, but the fastest new repeat took 1.1 s,
  // and 1.1 / 1.2 is 0.92, well below 1.5. The spread explains the difference, so the status is 0.
  EXPECT_EQ(exit_status(run({"compare", "--slower-than", "1.5", steady,
                             timed("noisy.json", {1.1, 2.0, 3.0})})),
            0);
  process_result slower = run(
      {"compare", "--slower-than", "1.5", steady, timed("slow.json", {2.0, 2.2, 2.4})});
  EXPECT_EQ(exit_status(slower), 1);
  // The fastest new repeat took 2.0 s and the slowest old one 1.2 s: 2.0 / 1.2 is 1.67, above the
  // limit of 1.5, so even the best case is slower.
  EXPECT_TRUE(has_line_matching(slower.stdout_bytes, "slower: 1.67x beyond the spread \\(worse\\)$"))
      << slower.stdout_bytes;
  // A ratio of 1 or less would call identical reports slower.
  for (const char* ratio : {"1", "0.5", "0"}) {
    // Both files are the same, so nothing but the ratio can be the reason for the refusal.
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
  // The times of a row that failed as expected are ignored on both sides, so comparing the file
  // with itself is green.
  EXPECT_EQ(exit_status(run({"compare", "--slower-than", "1.5", xfail, xfail})), 0);
  // Going from PASS to XFAIL is a change for the worse in itself, so the status is not checked
  // here; the point is that the 3.0 s are not called slower as well.
  process_result to_xfail = run({"compare", "--slower-than", "1.5", steady, xfail});
  EXPECT_FALSE(has_line_matching(to_xfail.stdout_bytes, "slower")) << to_xfail.stdout_bytes;
}

// Every subcommand that reads a report refuses the same files, naming the
// file and the first thing wrong in it.
TEST_F(RunnerTest, EveryReaderRefusesWhatIsNotAReport) {
  // Builds a set of broken reports and hands each to every subcommand and option that reads one.
  // The wording must be the same wherever the fault is found, so that a user sees which file and
  // which case is at fault.
  const nlohmann::json a_pass = {{"name", "a"}, {"result", "PASS"}};
  // Each entry is a report with one fault and the text that must name it. The shard numbers are
  // 2^32 + 1 and 2^32 + 2: cut down to 32 bits they would read as 1 of 2 and pass for a real
  // shard.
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
  // A sound report to stand on the other side of `compare`. It has no meta at all, which is
  // allowed, so the fault can only lie in the bad file.
  const std::string good = dir + "/good.json";
  std::ofstream(good) << nlohmann::json{{"cases", {a_pass}}}.dump();
  std::vector<std::pair<std::string, std::string>> bad;  // path, fault
  // Each broken report goes to a file of its own, bad0.json and so on, and is remembered with its
  // fault.
  for (size_t i = 0; i < std::size(not_reports); ++i) {
    bad.emplace_back(dir + "/bad" + std::to_string(i) + ".json", not_reports[i].fault);
    std::ofstream(bad.back().first) << not_reports[i].report.dump();
  }
  // The folder itself and a path that does not exist join the list, so unreadable inputs are
  // tested through the same loop as malformed ones.
  bad.emplace_back(dir, "a folder, not a report");
  bad.emplace_back(dir + "/none.json", "cannot be read (No such file or directory)");
  for (const auto& [path, fault] : bad) {
    // `compare` is tried with the bad file on either side. The line with --costs is a normal run
    // of the table that reads an earlier report for its costs.
    const std::vector<std::vector<std::string>> readers = {
        {"compare", good, path}, {"compare", path, good},
        {"expect", path},        {"merge", path, "--json", dir + "/merged.json"},
        {"report", path},        {"--costs", path, "--bin-dir", bin, mixed}};
    for (const auto& args : readers) {
      // (A folder of reports is for `report` to read.)
      if (args[0] == "report" && path == dir) continue;
      process_result r = run(args);
      EXPECT_EQ(exit_status(r), 2) << args[0] << " " << path << "\n" << r.stderr_bytes;
      // A subcommand's message begins with its name, the path and the fault. For --costs only the
      // beginning with the option and path is fixed here, and the fault is searched for separately
      // below.
      const std::string named = args[0] == "--costs"
                                    ? "known-answers: --costs " + path + ": "
                                    : "known-answers " + args[0] + ": " + path + ": " + fault;
      EXPECT_EQ(r.stderr_bytes.rfind(named, 0), 0u) << named << "\n" << r.stderr_bytes;
      EXPECT_NE(r.stderr_bytes.find(fault), std::string::npos) << r.stderr_bytes;
    }
  }
  // Each refused merge named this file as its output, and none of them may have created it.
  EXPECT_FALSE(std::filesystem::exists(dir + "/merged.json"));
}

// A report written before a field existed is read as its version says: no
// detail is an empty one, no meta.shard shard 1 of 1.
TEST_F(RunnerTest, AnOlderReportIsReadAsItsVersionSays) {
  // The smallest report that is still read: one row with a name and a result, without meta,
  // version or detail.
  const std::string old = dir + "/old.json";
  std::ofstream(old) << R"({"cases": [{"name": "a/b", "result": "FAIL"}]})";
  process_result listed = run({"expect", old});
  EXPECT_EQ(exit_status(listed), 0) << listed.stderr_bytes;
  // The missing detail is filled in with words, so the written entry is still a complete line.
  EXPECT_TRUE(has_line_matching(listed.stdout_bytes, "^a/b +FAIL +no detail$"))
      << listed.stdout_bytes;
  process_result merged = run({"merge", old, "--json", dir + "/all.json"});
  // The merge is accepted, as a report without shard data is a whole run by itself; status 1 comes
  // from the failing row in it.
  EXPECT_EQ(exit_status(merged), 1) << merged.stderr_bytes;
  EXPECT_TRUE(has_line_matching(merged.stdout_bytes, "^merged 1 shards, 1 rows$"))
      << merged.stdout_bytes;
}

// The cause sits 6000 bytes into standard error: the report keeps the
// head, the tail and the sizes, the log the whole; the program ran in a
// folder of its own, removed afterwards unless --keep-work.
TEST_F(RunnerTest, KeepsTheCauseAndRunsEachCaseInAFolderOfItsOwn) {
  // TMPDIR points to an empty folder of the test's own, so that whatever the runner creates or
  // leaves there can be seen.
  const std::string json = dir + "/report.json", logs = dir + "/logs", tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  process_result r = run({"--bin-dir", bin, "--json", json, "--log-dir", logs, "--filter",
                          "scribbler", causes},
                         {"TMPDIR=" + tmp});
  // The case fails by design; its detail has to be found again in the report and the log.
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  // Refers into `report`, so it must not be used after `report` is assigned anew further down.
  const auto& c = report["cases"][0];
  // 6000 filler characters, a line end, and the 24 bytes of the last line with its own line end:
  // 6025 in all.
  EXPECT_EQ(c["stderr_bytes"], 6000 + 25);
  // The head holds the first 4096 bytes, which are filler throughout, so the cause can only be
  // found in the tail or the log.
  EXPECT_EQ(c["stderr"].get<std::string>().size(), 4096u);
  const std::string tail = c["stderr_tail"];
  EXPECT_EQ(tail.size(), 4096u);
  // The last 24 bytes are "missing system call 243", 23 characters, and the line end.
  EXPECT_EQ(tail.substr(tail.size() - 24), "missing system call 243\n");
  // Standard output was short enough to be kept whole in `stdout`, so there is no separate tail.
  EXPECT_TRUE(c["stdout_tail"].is_null());
  // The program prints the folder it runs in as its one line of output; the line end is taken off
  // to get the path.
  const std::string work = c["stdout"].get<std::string>().substr(0, c["stdout"].get<std::string>().size() - 1);
  EXPECT_EQ(work.rfind(tmp + "/known-answers-", 0), 0u) << work;
  // The folder is gone although the program left a file in it, and nothing else remains in TMPDIR
  // either.
  EXPECT_FALSE(std::filesystem::exists(work));
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
  EXPECT_FALSE(c.contains("work_dirs"));
  // The log's path is taken from the report, which is how a user finds it.
  const std::string log = read_file(c["log"]);
  EXPECT_NE(log.find("command: "), std::string::npos) << log;
  // The log has the filler and the last line in one piece, with nothing cut out in between.
  EXPECT_NE(log.find(std::string(6000, 'x') + "\nmissing system call 243\n"), std::string::npos);

  run({"--keep-work", "--bin-dir", bin, "--json", json, "--filter", "scribbler", causes},
      {"TMPDIR=" + tmp});
  report = nlohmann::json::parse(read_file(json), nullptr, false);
  // The file that the program leaves behind proves that the folder named in the report is the one
  // it ran in, and not merely one that exists.
  const std::string kept = report["cases"][0]["work_dirs"][0];
  EXPECT_TRUE(std::filesystem::exists(kept + "/left-behind")) << kept;
}

// Every shard engine's protocol played as the engine sets it, on a small
// table run natively: the shards merged give the unsharded run row for row
// (name, result, detail), and the whole run's status.
TEST_F(RunnerTest, ShardsUnderEveryEngineMergeIntoTheUnshardedRun) {
  // Whatever this test inherits is cleared: an empty value is unset.
  const std::vector<std::string> cleared = {
      "TEST_TOTAL_SHARDS=", "TEST_SHARD_INDEX=",     "TEST_SHARD_STATUS_FILE=", "XML_OUTPUT_FILE=",
      "GTEST_TOTAL_SHARDS=", "GTEST_SHARD_INDEX=",   "CI_NODE_TOTAL=",          "CI_NODE_INDEX=",
      "JOB_COMPLETION_INDEX="};
  // Adds an empty "NAME=" for each variable that `set` does not give itself. With CI_NODE_TOTAL
  // and CI_NODE_INDEX set, the other seven of the nine are cleared. An engine's own variables are
  // left alone, and a sharded run of this test itself cannot leak its settings into the runner.
  auto with = [&](std::vector<std::string> set) {
    for (const auto& c : cleared)
      if (std::none_of(set.begin(), set.end(), [&](const auto& s) { return s.rfind(c, 0) == 0; }))
        set.push_back(c);
    return set;
  };
  // 7 rows of mixed, 3 of series and 5 of capabilities make the 15 that are expected below.
  const std::vector<std::string> table = {"--bin-dir", bin, mixed, "@FIX@/series.cases", caps};
  // The options go in front of the table's arguments. Each run writes its report to the path
  // given.
  auto args = [&](const std::string& json, std::vector<std::string> extra = {}) {
    std::vector<std::string> a = {"--json", json};
    a.insert(a.end(), extra.begin(), extra.end());
    a.insert(a.end(), table.begin(), table.end());
    return a;
  };
  // Gives each row as "name result detail", without its times, which differ from run to run. A
  // report that cannot be read gives an empty list, which then differs from the expected one and
  // shows the failure there.
  auto rows_of = [&](const std::string& json) {
    std::vector<std::string> rows;
    auto report = nlohmann::json::parse(read_file(json), nullptr, false);
    if (!report.is_object()) return rows;
    for (const auto& c : report["cases"])
      rows.push_back(c["name"].get<std::string>() + " " + c["result"].get<std::string>() + " " +
                     c["detail"].get<std::string>());
    return rows;
  };
  // The run without shards is the yardstick: its status and its rows in order are what each merge
  // has to reproduce.
  const std::string whole = dir + "/whole.json";
  const int whole_status = exit_status(run(args(whole), with({})));
  ASSERT_EQ(whole_status, 1);  // the mixed table fails
  const std::vector<std::string> expected = rows_of(whole);
  // Checked before it is used, since two empty lists would compare as equal.
  ASSERT_EQ(expected.size(), 15u);

  // How one engine tells a process which shard it is: through the environment, through options or
  // through both.
  struct engine {
    // Used in three ways: it is the source the runner must name in its "from" text, and it makes
    // the names of the part files and of the merged ones.
    const char* name;
    int count;
    // Both functions take the shard counted from 0; an engine that counts from 1 adds the 1
    // itself.
    std::function<std::vector<std::string>(int)> env;  // for 0-based shard k
    std::function<std::vector<std::string>(int)> options;
  };
  // The shard's number is appended to this, so each shard has a file of its own to create.
  const std::string status_file = dir + "/bazel-status";
  // --shard and CI_NODE_INDEX count from 1, the other three indexes from 0. A shard taken wrongly
  // by one would leave one shard out or run one twice, which the merge refuses.
  // JOB_COMPLETION_INDEX comes without a count, so that one is given as an option.
  const engine engines[] = {
      {"--shard", 4, [](int) { return std::vector<std::string>{}; },
       [](int k) { return std::vector<std::string>{"--shard", std::to_string(k + 1) + "/4"}; }},
      {"TEST_TOTAL_SHARDS", 3,
       [&](int k) {
         // Besides count and index, this protocol names a file the shard must create to show it
         // knows about sharding, and a path for its XML report. Both are checked after the loop.
         return std::vector<std::string>{"TEST_TOTAL_SHARDS=3",
                                         "TEST_SHARD_INDEX=" + std::to_string(k),
                                         "TEST_SHARD_STATUS_FILE=" + status_file + std::to_string(k),
                                         "XML_OUTPUT_FILE=" + dir + "/bazel" + std::to_string(k) +
                                             ".xml"};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"GTEST_TOTAL_SHARDS", 2,
       [](int k) {
         return std::vector<std::string>{"GTEST_TOTAL_SHARDS=2",
                                         "GTEST_SHARD_INDEX=" + std::to_string(k)};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"CI_NODE_TOTAL", 4,
       [](int k) {
         // This index runs from 1 to 4, not from 0 to 3.
         return std::vector<std::string>{"CI_NODE_TOTAL=4", "CI_NODE_INDEX=" + std::to_string(k + 1)};
       },
       [](int) { return std::vector<std::string>{}; }},
      {"JOB_COMPLETION_INDEX", 3,
       [](int k) { return std::vector<std::string>{"JOB_COMPLETION_INDEX=" + std::to_string(k)}; },
       [](int) { return std::vector<std::string>{"--shard-count", "3"}; }},
  };
  for (const auto& e : engines) {
    std::vector<std::string> merge = {"merge"};
    for (int k = 0; k < e.count; ++k) {
      const std::string part = dir + "/" + e.name + std::to_string(k) + ".json";
      process_result r = run(args(part, e.options(k)), with(e.env(k)));
      // Whatever the engine's way of counting, the runner prints the shard counted from 1. The
      // status of a single shard is not checked, as it depends on which rows fall to it.
      EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^shard " + std::to_string(k + 1) + "/" +
                                                        std::to_string(e.count) + " \\(from " +
                                                        e.name + "\\): "))
          << e.name << "\n" << r.stdout_bytes << r.stderr_bytes;
      merge.push_back(part);
    }
    const std::string all = dir + "/" + e.name + "-all.json", xml = dir + "/" + e.name + ".xml";
    // The parts were added in their order, the output options come last; the merged reports are
    // written next to the parts.
    merge.insert(merge.end(), {"--json", all, "--junit", xml});
    process_result merged = run(merge, with({}));
    // The merge exits as the whole run did, with 1, because the failing rows are in some shard.
    EXPECT_EQ(exit_status(merged), whole_status) << e.name << merged.stdout_bytes << merged.stderr_bytes;
    // Equal as lists, so the merged rows are also in the order of the unsharded run and not
    // grouped by shard.
    EXPECT_EQ(rows_of(all), expected) << e.name;
    EXPECT_NE(read_file(xml).find("tests=\"15\""), std::string::npos) << e.name;
  }
  // No --junit was given to these shards: the path came from XML_OUTPUT_FILE alone.
  for (int k = 0; k < 3; ++k) {
    EXPECT_TRUE(std::filesystem::exists(status_file + std::to_string(k)));
    EXPECT_NE(read_file(dir + "/bazel" + std::to_string(k) + ".xml").find("<testcase "),
              std::string::npos);
  }

  // What merge refuses: a missing shard, a shard twice, another table.
  const std::string one = dir + "/--shard0.json", two = dir + "/--shard1.json";
  // Two of the four parts that the --shard engine wrote above. The first one missing, shard 3, is
  // named.
  process_result missing = run({"merge", one, two, "--json", dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(missing), 2);
  EXPECT_TRUE(has_line_matching(missing.stderr_bytes, "shard 3 of 4 is missing$")) << missing.stderr_bytes;
  // The same file twice: its rows would otherwise be counted double.
  process_result twice = run({"merge", one, one, "--json", dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(twice), 2);
  EXPECT_TRUE(has_line_matching(twice.stderr_bytes, "shard 1 is given twice")) << twice.stderr_bytes;
  const std::string other = dir + "/other.json";
  // Shard 2 of 2 of the mixed table alone. Together with shard 1 of 2 from the GTEST run the
  // numbers make a full set, so only the differing table can be the reason to refuse.
  run({"--json", other, "--shard", "2/2", "--bin-dir", bin, mixed}, with({}));
  process_result differ = run({"merge", dir + "/GTEST_TOTAL_SHARDS0.json", other, "--json",
                               dir + "/x.json"}, with({}));
  EXPECT_EQ(exit_status(differ), 2);
  EXPECT_TRUE(has_line_matching(differ.stderr_bytes, "ran another table")) << differ.stderr_bytes;
}

// A shard whose rows are all skipped (heavy under a wrapper) exits 0 and
// says so.
TEST_F(RunnerTest, AShardWithNothingToRunSaysSo) {
  // Of two rows of equal cost, the first goes to shard 1, the heavy one to 2.
  process_result r = run({"--shard", "2/2", "--bin-dir", bin, "--filter", "heavy", "--filter",
                          "fixture/pass", mixed, "--", "env"},
                         {"TEST_TOTAL_SHARDS=", "GTEST_TOTAL_SHARDS=", "CI_NODE_TOTAL="});
  // A run that passes nothing exits with 1 otherwise; here an empty share of the table is no
  // failure, since the other shard has the row that runs.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^shard 2/2 has nothing to run here"))
      << r.stdout_bytes;
}

TEST_F(RunnerTest, EndsWhatACaseLeavesRunningEvenInANewSession) {
  // qemu-user, for one, implements no child subreaper.
  if (!child_subreaper_available()) GTEST_SKIP() << "this system has no child subreaper";
  // The leaver starts two processes that outlive it, and itself does what its case expects.
  process_result r = run({"--bin-dir", bin, "--filter", "leaver", processes});
  // What is left running does not make the row fail; it is only cleaned up.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  std::vector<pid_t> left = pids_in(dir + "/pids");
  // Exactly two pids must have been written, or the loop below would prove nothing.
  ASSERT_EQ(left.size(), 2u);
  for (pid_t pid : left)
    EXPECT_FALSE(process_exists(pid)) << pid;
}

// With no thread to be had (a process limit), the rows still run, one
// after another, and the runner says why.
TEST_F(RunnerTest, RunsTheRowsWhenNoThreadCanBeStarted) {
  // More than one word means that a launcher is set. The preloaded library is built for this
  // machine, and an emulated program could not load it.
  if (runner_command().size() > 1)
    GTEST_SKIP() << "the preload is for this machine, not for the emulated runner";
  std::vector<std::string> argv = runner_command();
  // c_str() gives all elements of the list one type; each is turned into a string as it is taken.
  for (const std::string word : {"--bin-dir", bin.c_str(), "--filter", "pass", "--filter", "env"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  // By its bare name through the library path: LD_PRELOAD splits at
  // blanks, and the build may sit in a path with spaces.
  const std::string preload = NO_THREADS_PRELOAD;
  // Cuts the library's path at the last slash: for "/my build/libx.so" the loader gets "libx.so"
  // to preload and "/my build" to look in. The blank then sits in LD_LIBRARY_PATH, where it does
  // not separate.
  const size_t slash = preload.rfind('/');
  process_result r = run_process(argv, "", 60,
                                 {"LD_PRELOAD=" + preload.substr(slash + 1),
                                  "LD_LIBRARY_PATH=" + preload.substr(0, slash)});
  // Both rows pass without any thread, so the message on standard error is a remark and no
  // failure.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^2 passed, 0 failed")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: cannot start a thread"))
      << r.stderr_bytes;
}

// A table that cannot be written is a failed run, not a silent one.
TEST_F(RunnerTest, AFailedWriteOfTheTableIsAFailure) {
  // The shell runs its arguments with standard output sent to /dev/full, where every write fails
  // for lack of space. The "sh" after the script is its $0, so "$@" begins with the runner.
  std::vector<std::string> argv{"/bin/sh", "-c", "\"$@\" >/dev/full", "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const std::string word : {"--bin-dir", bin.c_str(), "--filter", "pass"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  process_result r = run_process(argv, "", 60);
  // The selected row itself passes, so the 1 comes from the table that could not be written.
  EXPECT_EQ(exit_status(r), 1) << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: cannot write the table to "
                                                "standard output: No space left on device$"))
      << r.stderr_bytes;
}

// As many jobs as the descriptor limit allows, not as asked.
TEST_F(RunnerTest, FitsTheJobsToTheDescriptorLimit) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  {
    // The inner block closes the stream before the runner is started, so the file is complete on
    // disk by then.
    std::ofstream cases(dir + "/many.cases");
    for (int i = 0; i < 30; ++i)
      cases << "case many/" << i << "\nrun greet b\nstdout \"hello, b\\n\"\n";
  }
  // 80 descriptors for the runner and 200 jobs asked for. Each running case needs some for its
  // pipes, so that many at once would run out.
  std::vector<std::string> argv{"prlimit", "--nofile=80", "--"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  for (const std::string word : {"--bin-dir", bin.c_str(), "--jobs", "200"})
    argv.push_back(word);
  argv.push_back(dir + "/many.cases");
  process_result r = run_process(argv, "", 120);
  // All 30 rows must pass: the number of jobs is lowered, and no row pays for it with a failure to
  // open something.
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^30 passed, 0 failed")) << r.stdout_bytes;
}

// A ':' in the programs' folder does not split a library path that names
// it (the counted-call rows' LD_LIBRARY_PATH), and what stands in for the
// folder there is gone after the run.
TEST_F(RunnerTest, AColonInTheProgramsFolderKeepsLibraryPathsWhole) {
  // The ':' is the separator of library paths and cannot be escaped there, which is why something
  // must stand in for this folder's name.
  const std::string colon = dir + "/bin:dir", tmp = dir + "/tmp";
  std::filesystem::create_directories(colon + "/host-preload");
  std::filesystem::create_directory(tmp);
  // The program prints a line for each entry of its library path, so the expected output shows how
  // many entries it saw.
  std::filesystem::create_symlink(fixture_bin + "/library-path", colon + "/library-path");
  // @OUT@ is a marker of the runner's own and stays in the file as it is. The path has two
  // entries; with the ':' of the folder's name left in them it would split into four, and "folder"
  // twice would not come out.
  std::ofstream(dir + "/paths.cases")
      << "case library-path\nrun library-path\nenv LD_LIBRARY_PATH=@OUT@:@OUT@/host-preload\n"
         "stdout \"folder\\nfolder\\n\"\n";
  std::vector<std::string> argv = runner_command();
  for (const auto& word : {"--bin-dir", colon.c_str()})
    argv.push_back(word);
  argv.push_back(dir + "/paths.cases");
  // TMPDIR is the test's own empty folder, so that the check at the end sees anything left there.
  process_result r = run_process(argv, "", 60, {"TMPDIR=" + tmp});
  EXPECT_EQ(exit_status(r), 0) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^library-path +PASS")) << r.stdout_bytes;
  EXPECT_TRUE(std::filesystem::is_empty(tmp));
}

// A FIFO would block the runner until something writes to it.
TEST_F(RunnerTest, AFifoAsCaseFileIsRefused) {
  // Opening a FIFO to read waits for a writer, and none comes here, so the file's kind has to be
  // looked at before it is opened.
  const std::string fifo = dir + "/fifo.cases";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  process_result r = run({"--bin-dir", bin, fifo});
  EXPECT_EQ(exit_status(r), 2);
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "fifo.cases: not a regular file$")) << r.stderr_bytes;
}

// The output path goes through "/./" and so differs as text from the case file's path while naming
// the same file. The refusal must therefore rest on the file and not on the spelling.
TEST_F(RunnerTest, AReportThatWouldOverwriteACaseFileIsRefused) {
  const std::string cases = dir + "/copy.cases";
  std::filesystem::copy_file(fixtures + "/mixed.cases", cases);
  // Kept to show that the refused runs did not touch the file, not even by opening it for writing,
  // which would have emptied it.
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

// A case may signal, stop or kill the process that keeps it (a program
// that notifies its parent with SIGUSR1, say): its time limit still ends
// it, at once, with everything it started.
TEST_F(RunnerTest, ACaseThatSignalsItsKeeperIsStillEndedAtItsTimeLimit) {
  // The filter ends in a slash and takes the four rows of that group: USR1, TERM, STOP and KILL,
  // each named after the signal it sends.
  process_result r = run({"--bin-dir", bin, "--filter", "signals-its-parent/", processes});
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes;
  // These three leave the keeper able to end its case: the rows time out after their 1 s as if no
  // signal had been sent.
  for (const std::string signal : {"USR1", "TERM", "STOP"})
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^processes/signals-its-parent/" + signal +
                                                      " +TIMEOUT .* timed out after 1 s, ended$"))
        << r.stdout_bytes;
  // SIGKILL cannot be caught, so the keeper is gone and with it the knowledge of how the case
  // ended. The row is unresolved, not failed.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^processes/signals-its-parent/KILL +UNRESOLVED +the process that "
                                "keeps the case was killed by SIGKILL$"))
      << r.stdout_bytes;
  // The number of skipped rows is left open, so rows can be added to the processes file without
  // touching this line.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^0 passed, 0 failed, 3 timed out, 0 "
                                                "unsupported, [0-9]+ skipped, 1 unresolved$"));
  // Each sleep would hold the row's output for a minute.
  EXPECT_LT(r.wall_seconds, 30);
  // A killed keeper's orphans go to the next subreaper up.
  if (!child_subreaper_available()) return;
  // One pid from each of the four rows, the killed keeper's included; none of them may have
  // outlived the runner.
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
  // The runner's table goes to a file, so the script can watch it grow, and the script's own
  // output is just the two lines "status" and "sleeper". The loop at its end looks up to 100 times
  // at 0.02 s apart, two seconds in all. `s` is the state letter from /proc: empty, printed as
  // "gone", if the process no longer exists, Z for a zombie, and any other letter if it is still
  // there.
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
  // "sh" is the script's $0; the words after it are "$@", the runner's command line.
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  const std::string junit = json + ".xml";
  // With two jobs the quick row can finish while the sleeper is still running. That is the state
  // the script waits for before it sends the signal.
  for (const auto& word : {"--bin-dir", fixture_bin.c_str(), "--jobs", "2", "--json", json.c_str(),
                           "--junit", junit.c_str(), "--filter", filter.c_str(), "--filter", "pass"})
    argv.push_back(word);
  argv.push_back(fixtures + "/mixed.cases");
  argv.push_back(fixtures + "/processes.cases");
  // Called directly because the shell comes first in the command; PID_FILE is set here as run()
  // would do it.
  return run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
}

TEST_F(RunnerTest, ASignalEndsEveryCaseReportsWhatFinishedAndEndsTheRunner) {
  // 128 plus the number gives the statuses 143, 130 and 129. A shell without job control starts
  // background commands with SIGINT ignored, so in the INT round the runner must have set its own
  // handling of that signal to end at all.
  for (auto [name, number] : {std::pair{"TERM", SIGTERM}, {"INT", SIGINT}, {"HUP", SIGHUP}}) {
    // Both files from the round before must go. With them in place the script's wait would be over
    // at once, and the signal would come before the runner had started anything.
    std::filesystem::remove(dir + "/pids");
    std::filesystem::remove(dir + "/pids.out");
    const std::string json = dir + "/report.json";
    process_result r = interrupt_runner(dir, name, json);
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status " + std::to_string(128 + number) + "$"))
        << name << "\n"
        << r.stdout_bytes;
    // Either the process is gone or it is a zombie that only waits to be collected; both mean that
    // it was ended.
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << r.stdout_bytes;
    auto report = nlohmann::json::parse(read_file(json), nullptr, false);
    ASSERT_TRUE(report.is_object()) << name;
    // The report is complete and readable although the run was cut short, and it says by which
    // signal.
    EXPECT_EQ(report["meta"]["stopped_by"], std::string("SIG") + name);
    // The row the stop ended is there as not run, in every report.
    const std::string not_run = std::string("not run: the run was stopped by SIG") + name;
    // The rows that were selected, in the report's order, as "name result detail". The passing row
    // has no detail, hence the blank at the end of its expected text.
    std::vector<std::string> reported;
    for (const auto& c : report["cases"])
      if (c["result"] != "SKIPPED")
        reported.push_back(c["name"].get<std::string>() + " " + c["result"].get<std::string>() +
                           " " + c["detail"].get<std::string>());
    EXPECT_EQ(reported, (std::vector<std::string>{"fixture/pass PASS ",
                                                  "processes/timeout UNRESOLVED " + not_run}))
        << name;
    EXPECT_EQ(report["meta"]["totals"]["unresolved"], 1) << name;
    // What the runner printed, which the script sent to this file and not to its own output.
    const std::string table = read_file(dir + "/pids.out");
    EXPECT_TRUE(has_line_matching(table, "^processes/timeout +UNRESOLVED +" + not_run + "$"))
        << table;
    EXPECT_TRUE(has_line_matching(
        table, std::string("^stopped by SIG") + name + ": 1 selected row did not finish"))
        << table;
    // The row that did not finish is counted as unresolved, so the closing line still adds up to
    // the whole table.
    EXPECT_TRUE(has_line_matching(table, "^1 passed, 0 failed, .*1 unresolved$")) << table;
    const std::string xml = read_file(json + ".xml");
    // The one unfinished row is an error in JUnit, with the same words as in the table and the
    // JSON report.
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
  // The rows that pass: one with a name of about 2000 characters and 59 short ones. Padded to the
  // same width, 60 rows take about 120,000 bytes, while a Linux pipe holds 65,536 by default, so
  // the runner must block while printing.
  const int quick_rows = 60;
  {
    // Closed at the end of the block, before the runner reads the file.
    std::ofstream cases(dir + "/behind.cases");
    cases << "case wide/" << std::string(2000, 'x') << "\nrun greet a\nstdout \"hello, a\\n\"\n";
    for (int i = 0; i < quick_rows - 1; ++i)
      cases << "case quick/" << i << "\nrun greet b\nstdout \"hello, b\\n\"\n";
    // Last in the file, and with one job also the last to start. It would sleep for 30 s if
    // nothing ended it.
    cases << "case last/sleeper\nrun sleeper 30\n";
  }
  // The left side runs the runner with its output in the pipe and writes the runner's pid and,
  // later, its status to files, as its standard output is taken. The right side waits for the
  // sleeper's pid, signals the runner, waits until the sleeper is gone or a zombie, and half a
  // second later begins to read. All rows still unprinted at that time have to come out
  // afterwards.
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
  // More than one job would let the sleeper start while quick rows are still running, and those
  // would then be unfinished as well.
  for (const auto& word : {"--bin-dir", fixture_bin.c_str(), "--jobs", "1"})
    argv.push_back(word);
  argv.push_back(dir + "/behind.cases");
  process_result r = run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
  // 128 + 15 for SIGTERM: the runner ends by the stop, but only after the whole table has been
  // printed.
  EXPECT_EQ(read_file(dir + "/pids.status"), "status 143\n");
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^stopped by SIGTERM: 1 selected row did not finish"))
      << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^last/sleeper +UNRESOLVED +not run: the run was stopped by SIGTERM$"))
      << r.stdout_bytes;
  // 60 passed and 1 unresolved are the 61 rows of the file; none was lost in the full pipe.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^" + std::to_string(quick_rows) +
                                    " passed, 0 failed, 0 unsupported, 0 skipped, 1 unresolved$"));
  // Counts the printed rows themselves, since the closing line could be right with rows missing
  // above it. The pattern takes in the wide name as well as the numbered ones.
  int rows = 0;
  std::istringstream lines(r.stdout_bytes);
  for (std::string line; std::getline(lines, line);)
    rows += has_line_matching(line, "^(wide|quick)/[x0-9]+ +PASS +[0-9.]+ s *$");
  EXPECT_EQ(rows, quick_rows) << r.stdout_bytes;
}

// A stop while the capability trials run: no row ran, and each is
// recorded as not run, not with what the ended trial seemed to find.
TEST_F(RunnerTest, AStopDuringTheTrialsRecordsEveryRowAsNotRun) {
  // Waits for the pid file alone: no row can be printed yet, because the rows only start after the
  // trials.
  const std::string script =
      "\"$@\" >\"$PID_FILE.out\" & runner=$!\n"
      "until [ -s \"$PID_FILE\" ]; do sleep 0.05; done\n"
      "kill -TERM $runner; wait $runner; echo \"status $?\"\n";
  // A tool that never ends the running trial, and says when it is in it.
  const std::string tool =
      "case \"$1\" in */capability-run) echo $$ >\"$PID_FILE\"; exec sleep 60;; esac; exec \"$@\"";
  const std::string json = dir + "/report.json", table = fixtures + "/mixed.cases";
  // Both the runner and the tool are started through a shell here; each has its own "sh" as $0.
  std::vector<std::string> argv{"/bin/sh", "-c", script, "sh"};
  for (const auto& word : runner_command())
    argv.push_back(word);
  // The words after "--" are the tool: a shell script that gets the program to run as $1. When
  // that is the running trial, it writes its pid and becomes a sleep of 60 s; `exec` keeps the pid
  // the same.
  for (const auto& word : {"--bin-dir", bin.c_str(), "--json", json.c_str(), "--filter", "pass",
                           "--filter", "env", table.c_str(), "--", "/bin/sh", "-c", tool.c_str(),
                           "sh"})
    argv.push_back(word);
  process_result r = run_process(argv, "", 60, {"PID_FILE=" + dir + "/pids"});
  // The status is that of the signal, not the one a fault found in the ended trial would give.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 143$")) << r.stdout_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object()) << read_file(dir + "/pids.out");
  // Rows outside the filters are skipped as in any run; the two selected ones must all be counted
  // here.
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
  // The row whose sleeper moves to a session of its own is only tried where the system has a child
  // subreaper, without which such a process cannot be found again.
  std::vector<std::string> rows = {"timeout"};
  if (child_subreaper_available()) rows.push_back("session-sleeper");
  for (const auto& row : rows) {
    // As in the test of the other signals, files of the round before would let the script send its
    // signal too early.
    std::filesystem::remove(dir + "/pids");
    std::filesystem::remove(dir + "/pids.out");
    // SIGKILL gives the runner no chance to clean up or write a report, so neither is checked; 137
    // is 128 + 9.
    process_result r = interrupt_runner(dir, "KILL", dir + "/report.json", row);
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 137$")) << row << r.stdout_bytes;
    // The runner is dead by now, so the sleeper must have been ended by something that does not
    // depend on it.
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << row << r.stdout_bytes;
  }
}

// A stop of the runner still ends a case that signalled its keeper.
TEST_F(RunnerTest, AStopEndsACaseThatSignalledItsKeeper) {
  // The case signals its keeper right after writing its pid, and the script's pause of 0.2 s lets
  // that happen before the runner is stopped.
  process_result r = interrupt_runner(dir, "TERM", dir + "/report.json", "notifies-its-parent");
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^status 143$")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^sleeper (gone|Z)$")) << r.stdout_bytes;
  // Far below the time the case would take if the stop had to wait for it.
  EXPECT_LT(r.wall_seconds, 30);
}

// Every reader refuses a FIFO, without waiting for a writer, and a folder
// where it takes a file.
TEST_F(RunnerTest, EveryReaderRefusesAFifoAndAFolder) {
  // No process ever opens the FIFO for writing, so a reader that simply opened it would hang.
  const std::string fifo = dir + "/fifo", good = dir + "/good.json";
  ASSERT_EQ(mkfifo(fifo.c_str(), 0600), 0);
  std::ofstream(good) << R"({"cases": [{"name": "a", "result": "PASS"}]})";
  // Each command line that reads a file, with what it must say. The FIFO takes the place of a
  // report, a costs file and an expectations file; the folder and /dev/null are tried where a file
  // is due.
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
    // Built by hand instead of with run() for the short limit of 10 s: a reader that hangs is
    // found quickly.
    std::vector<std::string> argv = runner_command();
    for (const auto& a : args)
      argv.push_back(expand(a));
    process_result r = run_process(argv, "", 10);
    // Checked apart from the status, so that a hang is told from a wrong refusal.
    EXPECT_FALSE(r.timed_out) << args[0];
    EXPECT_EQ(exit_status(r), 2) << args[0] << " " << args[1] << "\n" << r.stderr_bytes;
    EXPECT_NE(r.stderr_bytes.find(says), std::string::npos) << r.stderr_bytes;
  }
}

// No output goes over an input (a case file: above): an --expect file,
// the other report, a shard's report, the report a page is made of. --costs is read
// before anything runs, so its report may be the one --json writes.
TEST_F(RunnerTest, NoOutputOverwritesAnInput) {
  // Copies in the test's folder, so that a runner that did overwrite its input would not damage
  // the shared fixtures.
  const std::string cases = dir + "/copy.cases", list = dir + "/copy.expect";
  std::filesystem::copy_file(fixtures + "/mixed.cases", cases);
  std::filesystem::copy_file(fixtures + "/expect/mixed.expect", list);
  const std::string report = dir + "/report.json";
  // The run that makes the report which later serves as input to merge, report and --costs.
  ASSERT_EQ(exit_status(run({"--bin-dir", bin, "--json", report, "--filter", "pass", cases})), 0);
  // The bytes of all three inputs. They are compared after each refused command, also those that
  // the command did not name.
  const std::map<std::string, std::string> before = {
      {cases, read_file(cases)}, {list, read_file(list)}, {report, read_file(report)}};
  const std::string same = dir + "/same.out";
  // Each command would write over a file it reads, or send two reports to one file. `says` is a
  // pattern for the message.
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
  // A refusal leaves no new output behind either, not even the one that had no conflict.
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
  // Files with known text in the places where the reports go. If this text is still there after a
  // failed write, the old report was not touched.
  const std::string old_json = dir + "/old.json", old_xml = dir + "/old.xml";
  std::ofstream(old_json) << "the report before\n";
  std::ofstream(old_xml) << "the report before\n";
  // Compares the whole content of the folder by name, so a partial or temporary file under any
  // name is noticed.
  auto only_these = [&](const std::set<std::string>& names) {
    std::set<std::string> found;
    for (const auto& e : std::filesystem::directory_iterator(dir))
      found.insert(e.path().filename().string());
    return found == names;
  };
  // The three entries that SetUp makes and the two reports above.
  const std::set<std::string> there = {"empty.cases", "bin", "bare", "old.json", "old.xml"};
  if (is_executable("prlimit")) {
    // The first command writes both reports, the second only the XML one, so that a failure of
    // either writer is seen by itself.
    const std::vector<std::vector<std::string>> writers = {
        {"--bin-dir", bin, "--json", old_json, "--junit", old_xml, mixed},
        {"--bin-dir", bin, "--junit", old_xml, mixed}};
    for (const auto& args : writers) {
      // No regular file can grow past 1000 bytes, which a report of this table exceeds. Past the
      // limit the system also sends SIGXFSZ, which ends a process by default, so status 2 and the
      // message "File too large" show that the runner outlives it.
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
      // Both files are checked for both commands: when one report cannot be written, the other
      // keeps its old text too.
      EXPECT_EQ(read_file(old_json), "the report before\n");
      EXPECT_EQ(read_file(old_xml), "the report before\n");
      EXPECT_TRUE(only_these(there));
    }
    // Made without the limit, as merge needs a sound input; the limit then applies to its output
    // alone.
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
    // The shard's report is removed first, because the list of expected names does not have it.
    std::filesystem::remove(shard);
    EXPECT_TRUE(only_these(there));
  }
  // /dev/stdout is not a regular file here, so it cannot be replaced by renaming a finished file
  // onto it. The report comes out among the lines of the table.
  process_result direct =
      run({"--bin-dir", bin, "--json", "/dev/stdout", "--filter", "pass", mixed});
  EXPECT_EQ(exit_status(direct), 0) << direct.stderr_bytes;
  EXPECT_NE(direct.stdout_bytes.find("\"cases\": ["), std::string::npos) << direct.stdout_bytes;

  // The link's target is relative and is resolved from the folder the link is in.
  std::filesystem::create_symlink("old.json", dir + "/link.json");
  EXPECT_EQ(
      exit_status(run({"--bin-dir", bin, "--json", dir + "/link.json", "--filter", "pass", mixed})),
      0);
  // The link is still a link, and the file it points to has the new report. Renaming onto the link
  // itself would have replaced it and left the old text in old.json.
  EXPECT_TRUE(std::filesystem::is_symlink(dir + "/link.json"));
  EXPECT_NE(read_file(old_json).find("\"cases\": ["), std::string::npos);

  // The outputs can be written, which is checked early, but the filter matches nothing and the run
  // is refused. The early check must not have left empty files behind.
  process_result refused = run({"--bin-dir", bin, "--json", dir + "/never.json", "--junit",
                                dir + "/never.xml", "--filter", "nothing-like-this", mixed});
  EXPECT_EQ(exit_status(refused), 2);
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.json"));
  EXPECT_FALSE(std::filesystem::exists(dir + "/never.xml"));
}

// Each row's log is a file of its own, also for names that differ only
// in what a file name cannot hold, and for a name too long for one.
TEST_F(RunnerTest, EachRowHasALogOfItsOwn) {
  // 305 characters, more than the 255 bytes a file name may have on common Linux file systems, so
  // the log's name has to be shortened.
  const std::string long_name = "long/" + std::string(300, 'x');
  {
    std::ofstream table(dir + "/alike.cases");
    // The first three names would become the same if blanks and '?' were simply replaced by '_'.
    // The names are quoted in the case file because one of them has a blank.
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
  // Collects the paths in a set: two rows sharing a log would leave fewer than four entries.
  for (const auto& c : report["cases"]) {
    ASSERT_TRUE(c.contains("log")) << c["name"];
    const std::string log = c["log"];
    files.insert(log);
    // A log begins with its case's full name, so this also shows that no row is given the log of
    // another.
    EXPECT_EQ(read_file(log).rfind("case " + c["name"].get<std::string>() + " (", 0), 0u) << log;
  }
  EXPECT_EQ(files.size(), 4u);
}

// A log that cannot be written (a file size limit here, a full disk
// elsewhere) is said, not named in the report, and leaves no file.
TEST_F(RunnerTest, ALogThatCannotBeWrittenIsSaidAndNotNamed) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  const std::string json = dir + "/report.json", logs = dir + "/logs";
  // 200,000 bytes are room enough for the report, which keeps just the head and tail of an output,
  // but not for the log, which has the whole of what flood prints.
  std::vector<std::string> argv = {"prlimit", "--fsize=200000", "--"};
  for (const auto& w : runner_command())
    argv.push_back(w);
  for (const std::string& w :
       {std::string("--bin-dir"), bin, std::string("--log-dir"), logs, std::string("--json"), json,
        std::string("--filter"), std::string("flood"), expand(processes)})
    argv.push_back(w);
  process_result r = run_process(argv, "", 60);
  // The status is that of the flood row, which fails anyway; the lost log adds a message, not
  // another status.
  EXPECT_EQ(exit_status(r), 1) << r.stdout_bytes << r.stderr_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes,
                                "^known-answers: the log of processes/flood: "
                                "cannot write .*: File too large$"))
      << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  // A path in the report would lead the reader to a file that is not there.
  for (const auto& c : report["cases"])
    EXPECT_FALSE(c.contains("log")) << c["name"];
  // The part of the log written before the limit was reached has been removed.
  EXPECT_TRUE(std::filesystem::is_empty(logs));
}

// Three repeats of one case, each in a folder of its own, with TMPDIR set to an empty folder so
// that everything found there comes from this run.
TEST_F(RunnerTest, KeepWorkNamesEveryFolderItKept) {
  const std::string json = dir + "/report.json", tmp = dir + "/tmp";
  std::filesystem::create_directory(tmp);
  process_result r = run({"--keep-work", "--repeat", "3", "--bin-dir", bin, "--json", json,
                          "--filter", "fixture/pass", mixed},
                         {"TMPDIR=" + tmp});
  EXPECT_EQ(exit_status(r), 0) << r.stderr_bytes;
  auto report = nlohmann::json::parse(read_file(json), nullptr, false);
  ASSERT_TRUE(report.is_object());
  // Collected from all rows; those that did not run have no work_dirs.
  std::set<std::string> kept;
  for (const auto& c : report["cases"])
    if (c.contains("work_dirs"))
      for (const auto& w : c["work_dirs"])
        kept.insert(w.get<std::string>());
  std::set<std::string> there;
  for (const auto& e : std::filesystem::directory_iterator(tmp))
    there.insert(e.path().string());
  // One folder for each repeat and no path named twice, as the set would drop the second.
  EXPECT_EQ(kept.size(), 3u);
  // Equal sets mean both that each folder named is there and that no folder was left without being
  // named.
  EXPECT_EQ(kept, there);
}

// A TMPDIR where no working folder can be made stops the run before any
// case runs, rather than run the cases here.
TEST_F(RunnerTest, ATmpdirThatCannotBeUsedStopsTheRun) {
  // Two ways in which TMPDIR can be unusable: a path that does not exist and one that is a file.
  std::ofstream(dir + "/a-file") << "x";
  for (const std::string& tmp : {dir + "/none", dir + "/a-file"}) {
    process_result r = run({"--bin-dir", bin, "--filter", "pass", mixed}, {"TMPDIR=" + tmp});
    EXPECT_EQ(exit_status(r), 2) << tmp << "\n" << r.stdout_bytes;
    EXPECT_TRUE(has_line_matching(r.stderr_bytes,
                                  "^known-answers: TMPDIR .* is not a folder this "
                                  "runner can write to"))
        << r.stderr_bytes;
    // Refused before the first row, so no case ran in the folder the runner was started from.
    EXPECT_FALSE(has_line_matching(r.stdout_bytes, any_row)) << r.stdout_bytes;
  }
}

// Under any descriptor limit the rows run, or the runner says why not.
TEST_F(RunnerTest, UnderALowDescriptorLimitTheRowsRunOrTheRunnerSaysWhy) {
  if (!is_executable("prlimit")) GTEST_SKIP() << "prlimit is not installed";
  // From values too low for any case up to one that leaves room for a few. The test does not fix
  // where the runner gives up, only that this lies below 32.
  for (int limit : {10, 20, 32, 40, 64}) {
    std::vector<std::string> argv = {"prlimit", "--nofile=" + std::to_string(limit), "--"};
    for (const auto& w : runner_command())
      argv.push_back(w);
    for (const std::string& w :
         {std::string("--bin-dir"), bin, std::string("--filter"), std::string("pass"),
          std::string("--filter"), std::string("env"), expand(mixed)})
      argv.push_back(w);
    process_result r = run_process(argv, "", 60);
    // Status 2 is the refusal, which has to name the limit in force. Any other outcome must be a
    // full success, so a row that fails for lack of descriptors is never accepted.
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

// A count set without its index shards nothing: it is said, and the whole
// table runs.
TEST_F(RunnerTest, AHalfSetShardEnvironmentIsSaidAndTheWholeTableRuns) {
  // TEST_SHARD_INDEX is given as empty, which counts as not set. The counts of the other engines
  // are cleared so that they cannot step in.
  process_result r =
      run({"--bin-dir", bin, mixed},
          {"TEST_TOTAL_SHARDS=3",
           "TEST_SHARD_INDEX=", "GTEST_TOTAL_SHARDS=", "CI_NODE_TOTAL=", "JOB_COMPLETION_INDEX="});
  // Expected in both places: as a note with the table, for whoever reads the output, and on
  // standard error, where a log of problems would have it.
  const std::string said =
      "TEST_TOTAL_SHARDS=3 is set without TEST_SHARD_INDEX: the whole table runs";
  EXPECT_TRUE(has_line_matching(r.stdout_bytes, "^note: " + said + "$")) << r.stdout_bytes;
  EXPECT_TRUE(has_line_matching(r.stderr_bytes, "^known-answers: " + said + "$")) << r.stderr_bytes;
  // The full counts of the mixed table run natively, so no row was left to a shard that does not
  // exist.
  EXPECT_TRUE(has_line_matching(r.stdout_bytes,
                                "^3 passed, 2 failed, 0 unsupported, 0 skipped, 2 unresolved$"))
      << r.stdout_bytes;
  EXPECT_FALSE(has_line_matching(r.stdout_bytes, "^shard ")) << r.stdout_bytes;
}

// Names with letters beyond ASCII: the printed table and the expectations
// file line their columns up by characters, not bytes.
TEST_F(RunnerTest, ColumnsLineUpByCharacters) {
  {
    // Both names are 11 bytes long, but the second has three letters of two bytes and is only 8
    // characters wide. Padded by bytes they would get the same padding, and the result word of the
    // second row would stand three characters too far left.
    std::ofstream table(dir + "/names.cases");
    for (const std::string& name :
         {std::string("ascii/plain"), std::string("\u00fcml\u00e4ut/\u00f6")})
      table << "case \"" << name << "\"\nrun greet b\nstdout \"hello, c\\n\"\n";
  }
  const std::string json = dir + "/report.json";
  // Both cases expect "hello, c" and get "hello, b", so both fail. That puts FAIL into each row
  // and makes `expect` write an entry for each.
  process_result r = run({"--bin-dir", bin, "--json", json, "@TMP@/names.cases"});
  ASSERT_EQ(exit_status(r), 1) << r.stdout_bytes;
  process_result listed = run({"expect", json});
  ASSERT_EQ(exit_status(listed), 0) << listed.stderr_bytes;
  // The characters before the word FAIL on each line that has it.
  auto columns = [](const std::string& text) {
    // Collects the positions in a set: however many lines there are, it ends up with one element
    // if all are aligned.
    std::set<size_t> at;
    std::istringstream lines(text);
    for (std::string line; std::getline(lines, line);) {
      const size_t word = line.find(" FAIL ");
      // (The table's rows and the file's entries, not the list of failed
      // rows after the table.)
      if (word == std::string::npos || line[0] == '#' || line[0] == ' ') continue;
      // Counts the characters in front of the word by counting the bytes that begin one.
      at.insert(static_cast<size_t>(std::count_if(line.begin(), line.begin() + word, [](char c) {
        // In UTF-8 a byte of the form 10xxxxxx continues a character. For the bytes C3 BC, C3 & C0
        // is C0 and counts, BC & C0 is 80 and does not, so the two make one character. The cast
        // avoids the sign that a plain char may have.
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
      })));
    }
    return at;
  };
  // Exactly one position: two would mean that the rows are not aligned, none that no row with FAIL
  // was found at all.
  EXPECT_EQ(columns(r.stdout_bytes).size(), 1u) << r.stdout_bytes;
  EXPECT_EQ(columns(listed.stdout_bytes).size(), 1u) << listed.stdout_bytes;
}

}  // namespace
