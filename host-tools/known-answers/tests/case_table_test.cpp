/*
 * Feeds text in the case-table format to parse_cases and checks both what a good table yields and
 * how a bad one is refused. Good text goes through parse_ok, which hands the parsed rows back for
 * field-by-field checks. Bad text comes from a list of text and message pairs, each run as its own
 * test against a table that already holds one row. The last test passes parsed rows on to
 * expand_out_dir, which fills in the folders after parsing, so the marker must come through the
 * parser untouched.
 */
#include "case_table.h"

#include <gtest/gtest.h>

namespace {

// Uses EXPECT because ASSERT returns without a value and cannot stand in a function that returns
// the rows. The test goes on after a failed parse, so callers check the size before they index.
std::vector<known_answer_case> parse_ok(const std::string& text) {
  std::vector<known_answer_case> cases;
  std::string error;
  EXPECT_TRUE(parse_cases(text, "t.cases", cases, error)) << error;
  return cases;
}

TEST(CaseTable, ReadsEveryDirectiveAndAppliesDefaults) {
  auto cases = parse_ok(
      "# comment\n"
      "case a/first\n"
      "run prog \"\" \" 7\" plain \"q\\\"uote\\\\\" \"\\x01\\xff\"\n"
      "stdin \"in\\n\"\n"
      "stdout \"line 1\\n\"\n"
      "stdout \"line 2\\tend\\n\"\n"
      "stderr \"e\"\n"
      "status 255\n"
      "tags heavy avx\n"
      "timeout 9\n"
      "env LANG=C\n"
      "env \"GREETING=a b=c\"\n"
      "work 0\n"
      "cost 2.5\n"
      "\n"
      "case a/second\n"
      "  run other\n");
  ASSERT_EQ(cases.size(), 2u);
  const auto& a = cases[0];
  EXPECT_EQ(a.name, "a/first");
  EXPECT_EQ(a.line, 2);
  std::vector<std::string> argv{"prog", "", " 7", "plain", "q\"uote\\", std::string("\x01\xff", 2)};
  EXPECT_EQ(a.argv, argv);
  EXPECT_EQ(a.stdin_bytes, "in\n");
  // Repeated stdout lines are joined with nothing between them; a newline is there only where the
  // text spells one.
  EXPECT_EQ(a.expected_stdout, "line 1\nline 2\tend\n");
  EXPECT_EQ(a.expected_stderr, "e");
  EXPECT_EQ(a.expected_status, 255);
  EXPECT_EQ(a.tags, (std::vector<std::string>{"heavy", "avx"}));
  EXPECT_EQ(a.timeout_seconds, 9);
  EXPECT_EQ(a.env, (std::vector<std::string>{"LANG=C", "GREETING=a b=c"}));
  EXPECT_EQ(a.work, 0);
  EXPECT_EQ(a.cost_seconds, 2.5);

  const auto& b = cases[1];
  EXPECT_EQ(b.argv, std::vector<std::string>{"other"});
  EXPECT_EQ(b.expected_stdout, "");
  EXPECT_EQ(b.expected_stderr, "");
  EXPECT_EQ(b.expected_status, 0);
  EXPECT_TRUE(b.tags.empty());
  EXPECT_TRUE(b.env.empty());
  EXPECT_EQ(b.timeout_seconds, 300);
  // -1 marks a row without a work line and keeps it apart from the explicit work 0 of the first
  // case.
  EXPECT_EQ(b.work, -1);
  EXPECT_EQ(b.cost_seconds, 0);
}

struct bad_table {
  const char* text;
  const char* message;  // expected "file:line: ..." prefix
};

class CaseTableErrors : public testing::TestWithParam<bad_table> {};

TEST_P(CaseTableErrors, NameTheLineAndLeaveTheTableAsItWas) {
  // The row already present plays two parts: a new case named "kept" must clash with it, and it
  // must be the only row left after a refusal.
  std::vector<known_answer_case> cases(1);
  cases[0].name = "kept";
  std::string error;
  EXPECT_FALSE(parse_cases(GetParam().text, "t.cases", cases, error));
  // rfind from position 0 can match only at the start, so this is a prefix test, and entries such
  // as "status takes" leave the rest of the wording free.
  EXPECT_EQ(error.rfind(GetParam().message, 0), 0u) << error;
  ASSERT_EQ(cases.size(), 1u);
}

INSTANTIATE_TEST_SUITE_P(
    Table, CaseTableErrors,
    testing::Values(
        bad_table{"run x\n", "t.cases:1: 'run' before any case"},
        bad_table{"case a\nstatus 1\ncase b\nrun x\n", "t.cases:3: case 'a' has no run"},
        bad_table{"case kept\nrun x\n", "t.cases:1: duplicate case name 'kept'"},
        bad_table{"case a\nrun x\nrun y\n", "t.cases:3: second run line"},
        bad_table{"case a\nrun x\nexpect 1\n", "t.cases:3: unknown directive 'expect'"},
        bad_table{"case a\nrun \"x\n", "t.cases:2: unterminated string"},
        bad_table{"case a\nrun \"\\q\"\n", "t.cases:2: unknown escape \\q"},
        bad_table{"case a\nrun \"\\x4\"\n", "t.cases:2: \\x needs two hex digits"},
        bad_table{"case a\nrun a\"b\n", "t.cases:2: quote inside a bare word"},
        bad_table{"case a\nrun x\nstatus 256\n", "t.cases:3: status takes"},
        bad_table{"case a\nrun x\nstatus -1\n", "t.cases:3: status takes"},
        bad_table{"case a\nrun x\nstdout a b\n", "t.cases:3: stdout takes one string"},
        bad_table{"case a\nrun x\ntimeout 0\n", "t.cases:3: timeout takes"},
        bad_table{"case\n", "t.cases:1: case takes one name"},
        bad_table{"case a\nrun x\nenv NAME\n", "t.cases:3: env takes one NAME=VALUE"},
        bad_table{"case a\nrun x\nenv =v\n", "t.cases:3: env takes one NAME=VALUE"},
        bad_table{"case a\nrun x\nenv 1A=v\n", "t.cases:3: env takes one NAME=VALUE"},
        bad_table{"case a\nrun x\nenv A=1 B=2\n", "t.cases:3: env takes one NAME=VALUE"},
        // A NUL byte would end the word where the program sees it, not
        // where the reports show it.
        bad_table{"case a\nrun x \"a\\x00b\"\n", "t.cases:2: run words cannot hold a NUL byte"},
        bad_table{"case a\nrun x\nenv \"A=\\x00\"\n", "t.cases:3: env cannot hold a NUL byte"},
        // A name is printed as it is: a newline could print a fake line.
        bad_table{"case \"a\\nb\"\nrun x\n", "t.cases:1: case name holds a control character"},
        bad_table{"case \"a\\x1b[2J\"\nrun x\n", "t.cases:1: case name holds a control character"},
        bad_table{"case \"a\\x7f\"\nrun x\n", "t.cases:1: case name holds a control character"},
        bad_table{"case a\nrun x\nwork -1\n", "t.cases:3: work takes a whole number"},
        bad_table{"case a\nrun x\nwork 1e3\n", "t.cases:3: work takes a whole number"},
        bad_table{"case a\nrun x\nwork\n", "t.cases:3: work takes a whole number"},
        bad_table{"case a\nrun x\ncost 0\n", "t.cases:3: cost takes a positive"}));

TEST(CaseTable, ExpandsTheOutputFolderMarker) {
  auto cases = parse_ok(
      "case a\nrun check @OUT@/lib.so x@OUT@y@OUT@\n"
      "env LD_LIBRARY_PATH=@OUT@:@OUT@/host\nenv TWICE=@OUT@@OUT@\n");
  ASSERT_EQ(cases.size(), 1u);
  // Words take the first folder and env values the second. The spaces in both show that expansion
  // does not split a word again: argv still has three.
  expand_out_dir(cases[0], "/o u t", "/e n v");
  EXPECT_EQ(cases[0].argv, (std::vector<std::string>{"check", "/o u t/lib.so", "x/o u ty/o u t"}));
  EXPECT_EQ(cases[0].env,
            (std::vector<std::string>{"LD_LIBRARY_PATH=/e n v:/e n v/host", "TWICE=/e n v/e n v"}));
}

}  // namespace
