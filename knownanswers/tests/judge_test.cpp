// Runs commands for real: judging of status, signals, time-outs and bytes.
#include "process.h"
#include "verdict.h"

#include <gtest/gtest.h>

namespace {

known_answer_case expecting(const std::string& out, int status) {
  known_answer_case c;
  c.expected_stdout = out;
  c.expected_status = status;
  c.timeout_seconds = 5;
  return c;
}

// The case's own limit goes to run_process, so setting c.timeout_seconds before the call changes
// both how long the script may run and the number judge puts in its message.
verdict run_shell(const known_answer_case& c, const std::string& script,
                  const std::string& input = "") {
  return judge(c, run_process({"/bin/sh", "-c", script}, input, c.timeout_seconds));
}

TEST(Judge, PassesOnlyWhenBytesAndStatusBothMatch) {
  // A non-zero status is no failure in itself: 3 passes here because the case expects 3.
  EXPECT_EQ(run_shell(expecting("hi\n", 3), "echo hi; exit 3").result, outcome::pass);

  verdict wrong_status = run_shell(expecting("hi\n", 0), "echo hi; exit 3");
  EXPECT_EQ(wrong_status.result, outcome::fail);
  EXPECT_EQ(wrong_status.detail, "status 3, expected status 0");

  // The doubled backslash leaves \n for the shell's printf to turn into a newline, so the output
  // is 5 bytes. "hel" matches at offsets 0 to 2, which makes 3 the first difference, counted from
  // zero.
  verdict wrong_byte = run_shell(expecting("hello\n", 0), "printf 'help\\n'");
  EXPECT_EQ(wrong_byte.result, outcome::fail);
  EXPECT_EQ(wrong_byte.detail,
            "stdout differs at byte 3: expected 'l' (0x6c), got 'p' (0x70) (5 bytes, expected 6)");

  // Status and stdout both match here, so the failure comes from stderr alone.
  known_answer_case quiet = expecting("", 0);
  verdict noisy = run_shell(quiet, "echo oops >&2");
  EXPECT_EQ(noisy.result, outcome::fail);
  EXPECT_EQ(noisy.detail,
            "stderr differs at byte 0: expected end of output, got 'o' (0x6f) (5 bytes, expected 0)");
}

TEST(Judge, ReportsShortOutputSignalsAndTimeouts) {
  EXPECT_EQ(run_shell(expecting("abc", 0), "printf ab").detail,
            "stdout differs at byte 2: expected 'c' (0x63), got end of output (2 bytes, expected 3)");

  // $$ is the shell's own process id, so the process being judged dies of the signal itself rather
  // than exiting with a status that reports a child's death.
  verdict killed = run_shell(expecting("", 0), "kill -SEGV $$");
  EXPECT_EQ(killed.result, outcome::fail);
  // rfind with position 0 tests for a prefix. The rest of the text holds strsignal's wording,
  // which can differ between systems.
  EXPECT_EQ(killed.detail.rfind("killed by signal 11", 0), 0u) << killed.detail;

  known_answer_case slow = expecting("", 0);
  slow.timeout_seconds = 1;
  verdict timed_out = run_shell(slow, "sleep 30");
  EXPECT_EQ(timed_out.result, outcome::fail);
  EXPECT_EQ(timed_out.detail, "timed out after 1 s");
  // A bound well under the 30 s sleep shows that the run was cut short instead of being waited
  // out.
  EXPECT_LT(timed_out.seconds, 10);
}

TEST(Judge, FeedsStandardInputAndGivesTheChildDefaultSigpipe) {
  // 1 << 20 is 1048576 bytes, more than a Linux pipe holds by default, so the input cannot all be
  // handed over before the child starts reading.
  std::string big(1 << 20, 'x');
  EXPECT_EQ(run_shell(expecting("1048576\n", 0), "wc -c", big).result, outcome::pass);
  // A child that stops reading its input still ends normally.
  EXPECT_EQ(run_shell(expecting("", 0), "exit 0", big).result, outcome::pass);
}

TEST(Judge, TheChildGetsDefaultSigpipeHandling) {
  // SigIgn is a hexadecimal mask in which signal n is bit n - 1. SIGPIPE is 13, hence 0x1000.
  // Ignored signals stay ignored across exec, so a runner that ignores SIGPIPE must restore the
  // default for the child.
  verdict v = run_shell(expecting("0\n", 0),
                        "sed -n 's/^SigIgn:[[:space:]]*//p' /proc/self/status |"
                        " { read mask; echo $(( 0x$mask & 0x1000 )); }");
  EXPECT_EQ(v.result, outcome::pass) << v.detail;
}

TEST(Judge, AProgramThatCannotStartIsNotRunNeverPassed) {
  known_answer_case c = expecting("", 0);
  verdict v = judge(c, run_process({"/nonexistent/program"}, "", 5));
  EXPECT_EQ(v.result, outcome::not_run);
  EXPECT_NE(v.detail.find("No such file"), std::string::npos) << v.detail;
}

TEST(Executables, AreFoundByPathOrThroughPath) {
  EXPECT_TRUE(is_executable("/bin/sh"));
  EXPECT_TRUE(is_executable("sh"));
  EXPECT_FALSE(is_executable("no-such-tool-anywhere"));
  EXPECT_FALSE(is_executable(FIXTURE_DIR "/mixed.cases"));
  EXPECT_FALSE(is_executable(""));
}

}  // namespace
