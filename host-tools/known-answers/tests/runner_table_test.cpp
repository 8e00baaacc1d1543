// The runner's table as a user sees it: the rows it prints, its closing line
// and its exit status, for each kind of row and setting.
#include "runner_fixture.h"

namespace {

// One start of the runner together with what it must print and return. The table fills the fields
// by position, so their order matters: a new field belongs at the end with a default, or the
// initialisers already written would land in the wrong field or stop compiling.
struct runner_case {
  // Becomes the last part of the test's name, so it has to be unique in the table and made of
  // ASCII letters, digits or underscores; googletest rejects other names when it registers the
  // tests. EveryResultNatively, for example, runs as
  // Table/RunnerCases.PrintTheRowsAndExitWithTheStatus/EveryResultNatively. The pointer is not
  // owned, which is fine for the string literals used here.
  const char* title;
  // The command line in order, without the program's name. What follows "--" is the wrapper and
  // its own arguments, so options for the runner must stand before it. @FIX@ and @TMP@ are
  // placeholders for the fixtures' folder and the test's temporary folder, and they also work
  // inside an argument, as in BREAK_STATE=@TMP@/broken-once. Several case files make one table:
  // trials and caps with five rows each give the ten unsupported rows of the tool without cmov.
  std::vector<std::string> args;
  // Compared for equality. In this table 0 is a success, 1 a run that was carried out but is no
  // success, and 2 a command line, file or wrapper that was refused. Unsupported rows show the
  // difference: four passed and one unsupported exit 0, the same run with --strict or
  // --require-all exits 1, and five unsupported with none passed exit 1, because a run that passed
  // nothing is not a success.
  int status;
  // Columns are matched with " +" and times with [0-9.]+, since widths and durations vary. A
  // newline in a row's detail is printed as a backslash and an n, so the pattern needs an escaped
  // backslash: two of them in a raw string, four in an ordinary literal. The closing line counts
  // rows left out by a filter as skipped: of the seven mixed rows, two filters that select pass
  // and env give 2 passed and 5 skipped.
  std::vector<std::string> stdout_lines = {};  // patterns, each must match a line
  // Used for the messages of refusals. As the fields are filled by position, a case that checks
  // only this stream must still write {} for the one before it; without it, "--repeat takes" would
  // be looked for on standard output. Where a pattern ends in $, the message must end there too,
  // so a reason added behind it would be noticed.
  std::vector<std::string> stderr_lines = {};
  // Patterns that no line may match. The refusals that must come before any case use any_row here,
  // because status 2 and the message alone would not show that no row had been printed first. Such
  // a check also holds when the output is empty or the pattern is misspelt, so it is worth
  // something only next to a status or a line that must be there.
  std::vector<std::string> absent_from_stdout = {};
};

// googletest finds this function by argument-dependent lookup, so it must stay in the namespace of
// runner_case. Without it a failing case would be described by the raw bytes of the struct,
// pointers included, which tell a reader nothing and change from run to run.
void PrintTo(const runner_case& c, std::ostream* out) {
  *out << c.title;
}

// The parameter comes in through WithParamInterface because RunnerTest already brings googletest's
// test class; deriving from TestWithParam as well would add that base a second time. The class
// adds nothing of its own, so the cases get the same set-up as the TEST_F tests, with a fresh
// fixture object for each case.
class RunnerCases : public RunnerTest, public testing::WithParamInterface<runner_case> {};

// The one body behind the whole table: it starts the runner once and compares status, wanted lines
// and unwanted lines, in that order. After the start, the checks are EXPECTs, so one run reports
// each mismatch instead of stopping at the first. To cover another behaviour of the command line,
// add a runner_case; a test of its own is needed only where files must be written first or two
// runs compared.
TEST_P(RunnerCases, PrintTheRowsAndExitWithTheStatus) {
  // A reference is enough, as googletest keeps the parameter alive while the test runs.
  const runner_case& c = GetParam();
  // No environment is passed here, unlike in the tests of the shards. A case that steers a fixture
  // tool by a variable puts env into the wrapper instead, as in "-- env BREAK_ARG=two
  // BREAK_HOW=crash tool". The setting then reaches the tool and what it starts, but not the
  // runner itself.
  process_result r = run(c.args);
  // A process that did not start has no status or output worth comparing, so the test ends here
  // with the reason for the failed start, and not with a list of missing lines.
  ASSERT_TRUE(r.started) << r.start_error;
  // Both streams are printed on a mismatch, because the status alone does not tell which row or
  // which refusal caused it. The line checks still follow.
  EXPECT_EQ(exit_status(r), c.status) << r.stdout_bytes << r.stderr_bytes;
  // Each pattern is looked for in the whole output on its own, so neither the order of the lines
  // nor additional lines matter. That is why a case that cares about completeness also names the
  // closing line: the first case lists seven rows, and its totals of 3 passed, 2 failed and 2
  // unresolved add up to the same seven.
  for (const auto& p : c.stdout_lines)
    EXPECT_TRUE(has_line_matching(r.stdout_bytes, p)) << p << "\nin:\n" << r.stdout_bytes;
  // The same search over standard error. Further lines there do not fail the case, so a message
  // that must not appear would need a check of its own.
  for (const auto& p : c.stderr_lines)
    EXPECT_TRUE(has_line_matching(r.stderr_bytes, p)) << p << "\nin:\n" << r.stderr_bytes;
  // The reverse check: one matching line is enough to fail. The pattern is printed first, since
  // the output that follows can be long and the offending line is not marked in it.
  for (const auto& p : c.absent_from_stdout)
    EXPECT_FALSE(has_line_matching(r.stdout_bytes, p)) << p << "\nin:\n" << r.stdout_bytes;
}

// The values are evaluated when the tests are registered, before a fixture object exists, which is
// why paths in the temporary folder are written with @TMP@ and not with dir. Some expected figures
// are derived: a tool that keeps seven bits of the trial's status 200 gives 200 - 128 = 72;
// --timeout-scale 0.5 turns a limit of 1 s into 0.5 s, and 0.02 turns the trial's 60 s into 1.2 s.
// The function at the end names each test by its title.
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
        runner_case{
            "ATimeOutIsItsOwnWord",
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

// Names with letters beyond ASCII: the printed table and the expectations
// file line their columns up by characters, not bytes.
TEST_F(RunnerTest, ColumnsLineUpByCharacters) {
  {
    // The block around the stream is needed: its end destroys the stream, which flushes and closes
    // the file. Were the stream still open when the runner starts, the runner could read an empty
    // or cut-off table.
    std::ofstream table(dir + "/names.cases");
    // The two names are chosen to have equal length in bytes but not in characters. "ascii/plain"
    // is 11 characters in 11 bytes; the other is 8 characters, three of which take two bytes in
    // UTF-8, so 11 bytes as well. Padding by bytes would give both the same number of blanks and
    // set the next column three characters apart. The expected text says c where the argument is
    // b, so that both rows fail and carry the word FAIL.
    for (const std::string& name :
         {std::string("ascii/plain"), std::string("\u00fcml\u00e4ut/\u00f6")})
      table << "case \"" << name << "\"\nrun greet b\nstdout \"hello, c\\n\"\n";
  }
  // The report links the two runs: the first writes it, and the expect command reads it.
  const std::string json = dir + "/report.json";
  // The case file is the one written above: @TMP@ stands for the folder that dir names. No wrapper
  // and no filter are given, so both rows run natively and appear in the table and in the report.
  process_result r = run({"--bin-dir", bin, "--json", json, "@TMP@/names.cases"});
  // Status 1 shows that the rows ran and did not pass. After a refusal, which exits 2, there would
  // be no table to measure and no report for the next step, so going on would only hide the cause.
  ASSERT_EQ(exit_status(r), 1) << r.stdout_bytes;
  // Turns the report's failures into entries of an expectations file, printed on standard output.
  // It pads its columns separately from the table, so it has to be measured too.
  process_result listed = run({"expect", json});
  // Listing failures is a success in itself: the status is 0 although the run that was reported
  // exited 1.
  ASSERT_EQ(exit_status(listed), 0) << listed.stderr_bytes;
  // The characters before the word FAIL on each line that has it.
  auto columns = [](const std::string& text) {
    // A set keeps equal positions once, so its size is the number of different columns in which
    // the word starts. One means that the lines agree, two that they are out of line, and zero
    // that no line had the word at all.
    std::set<size_t> at;
    std::istringstream lines(text);
    // getline takes the newline off, so each line starts at its own first column and the count
    // begins at zero again.
    for (std::string line; std::getline(lines, line);) {
      // The blanks on both sides keep XFAIL, or a longer word that contains FAIL, from being taken
      // for the result column. The position found is a byte offset to the blank before the word;
      // it is turned into a count of characters below. The lines skipped next are comments and the
      // indented list of failed rows, whose indentation would add a second column to the set
      // although the table itself is straight.
      const size_t word = line.find(" FAIL ");
      // (The table's rows and the file's entries, not the list of failed
      // rows after the table.)
      if (word == std::string::npos || line[0] == '#' || line[0] == ' ') continue;
      // Counts the characters from the start of the line up to the blank before FAIL. For the name
      // with three two-byte letters the byte offset is three higher than this count, so comparing
      // the offsets directly would call a straight column crooked and accept one padded by bytes.
      at.insert(static_cast<size_t>(std::count_if(line.begin(), line.begin() + word, [](char c) {
        // In UTF-8 each byte after the first of a character has the form 10xxxxxx, so masking with
        // 0xc0 gives 0x80 for those and something else for a byte that begins a character. The
        // letter U+00FC is stored as 0xC3 0xBC: 0xC3 gives 0xC0 and is counted, 0xBC gives 0x80
        // and is not. This counts code points, which equals printed columns here because each
        // accented letter is a single code point.
        return (static_cast<unsigned char>(c) & 0xc0) != 0x80;
      })));
    }
    return at;
  };
  // Exactly one column is asked for, which also fails on zero: a change in how the table prints
  // its result word would leave the set empty and must not pass as aligned.
  EXPECT_EQ(columns(r.stdout_bytes).size(), 1u) << r.stdout_bytes;
  // The same measure for the expectations file. Its comment lines begin with # and are left out by
  // the function, so only the entries are compared.
  EXPECT_EQ(columns(listed.stdout_bytes).size(), 1u) << listed.stdout_bytes;
}

}  // namespace
