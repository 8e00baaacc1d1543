// Runs commands for real: judging of status, signals, time-outs and bytes;
// and a verdict read against an expectation's cause.
#include "expectations.h"
#include "process.h"
#include "verdict.h"

#include <gtest/gtest.h>
#include <tuple>

namespace {

// Expects an empty standard error, since that field is left at its default, so a script that
// prints there fails. The 5 seconds bound a script that hangs.
known_answer_case expecting(const std::string& out, int status) {
  known_answer_case c;
  c.expected_stdout = out;
  c.expected_status = status;
  c.timeout_seconds = 5;
  return c;
}

// The limit goes to both calls: run_process ends the child by it, and judge needs it for the
// wording of a time-out.
verdict run_shell(const known_answer_case& c, const std::string& script,
                  const std::string& input = "", const std::vector<std::string>& env = {}) {
  return judge(c, run_process({"/bin/sh", "-c", script}, input, c.timeout_seconds, env),
               c.timeout_seconds);
}

TEST(Judge, PassesOnlyWhenBytesAndStatusBothMatch) {
  EXPECT_EQ(run_shell(expecting("hi\n", 3), "echo hi; exit 3").result, outcome::pass);

  verdict wrong_status = run_shell(expecting("hi\n", 0), "echo hi; exit 3");
  EXPECT_EQ(wrong_status.result, outcome::fail);
  EXPECT_EQ(wrong_status.detail, "status 3, expected status 0");

  verdict wrong_line = run_shell(expecting("same\nhello\n", 0), "printf 'same\\nhelp\\n'");
  EXPECT_EQ(wrong_line.result, outcome::fail);
  EXPECT_EQ(wrong_line.detail, "stdout line 2: expected \"hello\\n\", got \"help\\n\" (status 0)");

  // Both faults are told, the status first and then the stream. The byte 1 is shown as \x01, so
  // the detail stays printable.
  verdict noisy = run_shell(expecting("", 0), "printf 'oops\\001\\n' >&2; exit 4");
  EXPECT_EQ(noisy.result, outcome::fail);
  EXPECT_EQ(noisy.detail,
            "status 4, expected status 0; stderr line 1: expected end of output, got "
            "\"oops\\x01\\n\"");
}

TEST(Judge, ReportsShortOutputSignalsAndTimeouts) {
  EXPECT_EQ(run_shell(expecting("ab\nc", 0), "printf 'ab\\n'").detail,
            "stdout line 2: expected \"c\", got end of output (status 0)");

  verdict killed = run_shell(expecting("", 0), "kill -SEGV $$");
  EXPECT_EQ(killed.result, outcome::fail);
  EXPECT_EQ(killed.detail, "killed by SIGSEGV, expected status 0");

  known_answer_case slow = expecting("", 0);
  slow.timeout_seconds = 1;
  verdict timed_out = run_shell(slow, "sleep 30");
  EXPECT_EQ(timed_out.result, outcome::timeout);
  EXPECT_EQ(timed_out.detail, "timed out after 1 s, ended");
}

TEST(Judge, IgnoresStandardErrorOnlyWhenAsked) {
  known_answer_case c = expecting("out\n", 0);
  // One run is judged twice, so only the last argument can account for the two results.
  process_result run = run_process({"/bin/sh", "-c", "echo out; echo banner >&2"}, "", 5);
  EXPECT_EQ(judge(c, run, 5).result, outcome::fail);
  EXPECT_EQ(judge(c, run, 5, true).result, outcome::pass);
}

TEST(Process, FeedsStandardInputSetsTheEnvironmentAndMeasures) {
  // 1 MiB is more than a pipe holds by default, so the input has to be fed while the child runs; a
  // single write of it before the child reads would block.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(run_shell(expecting("1048576\n", 0), "wc -c", big).result, outcome::pass);
  // A child that stops reading its input still ends normally.
  EXPECT_EQ(run_shell(expecting("", 0), "exit 0", big).result, outcome::pass);
  // The value keeps its space and its second equals sign, and the PATH given here is the one the
  // child sees.
  EXPECT_EQ(run_shell(expecting("a b=c|/usr/bin:/bin\n", 0), "echo \"$GREETING|$PATH\"", "",
                      {"GREETING=a b=c", "PATH=/usr/bin:/bin"})
                .result,
            outcome::pass);

  process_result busy =
      run_process({"/bin/sh", "-c", "i=0; while [ $i -lt 200000 ]; do i=$((i+1)); done"}, "", 30);
  EXPECT_GT(busy.cpu_seconds, 0);
  EXPECT_GT(busy.wall_seconds, 0);
  EXPECT_GT(busy.max_rss_kib, 0);
}

// In these hexadecimal masks signal n is bit n - 1 counted from zero, so SIGPIPE, 13, is 0x1000.
// Other ignored signals are let pass, but the blocked mask must be 0 as a whole. It is sed that
// reads its own status, which works because ignored signals and the mask are inherited through
// fork and exec.
TEST(Process, TheChildGetsDefaultSignalsAndAnEmptyMask) {
  // SigIgn and SigBlk: SIGPIPE (bit 13) not ignored, nothing blocked.
  verdict v = run_shell(expecting("0 0\n", 0),
                        "ign=$(sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status);"
                        " blk=$(sed -n 's/^SigBlk:[[:space:]]*//p' /proc/self/status);"
                        " echo $(( 0x$ign & 0x1000 )) $(( 0x$blk ))");
  EXPECT_EQ(v.result, outcome::pass) << v.detail;
}

// A failed start has its own result, so it cannot be taken for a program that ran and exited with
// some status, not even by a row that expects a failure.
TEST(Process, AProgramThatCannotStartIsUnresolvedNeverPassed) {
  known_answer_case c = expecting("", 0);
  verdict missing = judge(c, run_process({"/nonexistent/program"}, "", 5), 5);
  EXPECT_EQ(missing.result, outcome::unresolved);
  EXPECT_EQ(missing.detail, "/nonexistent/program: No such file or directory");
  verdict folder = judge(c, run_process({"/tmp"}, "", 5), 5);
  EXPECT_EQ(folder.result, outcome::unresolved);
  // Executing a folder fails with "Permission denied" on Linux, so this clearer text has to come
  // from a look at the path itself.
  EXPECT_EQ(folder.detail, "/tmp: Is a directory");
  // A file without the execute permission.
  verdict not_a_program = judge(c, run_process({FIXTURE_DIR "/bin/not-executable"}, "", 5), 5);
  EXPECT_EQ(not_a_program.result, outcome::unresolved);
}

// A name with a slash is taken as a path, a bare one is looked up in PATH. A file without execute
// permission, a folder and the empty name all give the empty string, which callers can read as not
// found.
TEST(Executables, AreFoundByPathOrThroughPath) {
  EXPECT_EQ(find_executable("/bin/sh"), "/bin/sh");
  EXPECT_NE(find_executable("sh"), "");
  EXPECT_EQ(find_executable("no-such-tool-anywhere"), "");
  EXPECT_EQ(find_executable(FIXTURE_DIR "/mixed.cases"), "");
  EXPECT_EQ(find_executable("/tmp"), "");
  EXPECT_EQ(find_executable(""), "");
}

// However a run went wrong, the first line of its detail holds how it
// ended, so that an expectation written from a report (`expect`) holds
// for the next run that ends the same way.
TEST(Judge, TheDetailHoldsTheCause) {
  known_answer_case quick = expecting("out\n", 0);
  quick.timeout_seconds = 1;
  // The scripts end in different ways: a wrong status, wrong output, a signal, a time-out, a flood
  // of output and unexpected standard error. The time-out costs a second, which is why the row's
  // limit is 1.
  for (const char* script : {"echo out; exit 3", "echo other", "kill -ILL $$", "sleep 30",
                             "head -c 5000000 /dev/zero", "echo out; echo oops >&2"}) {
    const verdict v = run_shell(quick, script);
    EXPECT_NE(v.result, outcome::pass) << script;
    EXPECT_FALSE(v.cause.empty()) << script;
    // Without a newline find gives npos, and substr then takes the whole detail as the first line.
    EXPECT_TRUE(holds_cause(v.detail.substr(0, v.detail.find('\n')), v.cause))
        << script << ": " << v.cause << " / " << v.detail;
  }
}

// A cause is a phrase of the first detail line, never a part of a longer
// one nor the status the row expects.
TEST(Expectations, ACauseIsAPhraseOfTheDetailOfItsOwn) {
  // The pairs mark the edges of a match. "status 0" is not held after "expected", but is held in
  // "(status 0)", where it tells how the run ended. "status 1" is not held in "status 11", because
  // a match may not stop inside a number.
  const std::vector<std::tuple<std::string, std::string, bool>> table = {
      {"killed by SIGILL, expected status 0; stdout line 1: ...", "killed by SIGILL", true},
      {"killed by SIGSEGV, expected status 0", "status 0", false},
      {"status 11, expected status 0", "status 1", false},
      {"status 11, expected status 0", "status 11", true},
      {"stdout line 1: expected \"a\", got \"b\" (status 0)", "status 0", true},
      {"timed out after 2 s, ended", "timed out", true},
      {"status 1, expected status 0, stderr \"AttributeError: x\"", "AttributeError", true}};
  for (const auto& [line, cause, held] : table)
    EXPECT_EQ(holds_cause(line, cause), held) << line << " / " << cause;

  expectation crash;
  crash.pattern = "a";
  crash.cause = "killed by SIGSEGV";
  crash.reason = "crashes";
  crash.file = "tool.expect";
  crash.line = 3;
  // The same failure word and the same cause turn the failure into an expected one.
  EXPECT_EQ(against_expectation(
                {outcome::fail, "killed by SIGSEGV, expected status 0", "killed by SIGSEGV"}, crash)
                .result,
            outcome::xfail);
  // The failure word agrees but the cause does not, so the row stays a failure, and its detail
  // gains the file and line of the entry to look at.
  const verdict wrong =
      against_expectation({outcome::fail, "stdout line 1: x (status 0)", "status 0"}, crash);
  EXPECT_EQ(wrong.result, outcome::fail);
  EXPECT_EQ(wrong.detail,
            "stdout line 1: x (status 0); tool.expect:3 lists it as FAIL with cause \"killed by "
            "SIGSEGV\" (crashes), but its cause is \"status 0\"");
  crash.cause.clear();  // an entry without a cause takes any failure of its word
  EXPECT_EQ(
      against_expectation({outcome::fail, "stdout line 1: x (status 0)", "status 0"}, crash).result,
      outcome::xfail);
}

}  // namespace
