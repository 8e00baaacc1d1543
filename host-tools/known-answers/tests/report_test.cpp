// known-answers report on hand-made reports: what the page and the text
// take from each field (new and old), what changed since a tool's report
// before, the marks of the matrix, the trend's marks of rows that got
// worse, a folder of reports, and the reports it refuses.
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>
#include <regex>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "report_changes.h"
#include "report_page.h"
#include "report_set.h"
#include "row_change.h"

namespace {

using nlohmann::ordered_json;
namespace fs = std::filesystem;

// A temporary folder owned by one test and deleted with everything in it when the object goes out
// of scope. The space in its name means that each path handed to the code under test contains one.
class scratch {
 public:
  scratch() {
    // A writable array and not a literal, because mkdtemp replaces the six X in place.
    char name[] = "/tmp/report test XXXXXX";
    dir_ = mkdtemp(name);
  }
  ~scratch() { fs::remove_all(dir_); }
  // The stream is a temporary, closed at the end of its statement, so the text is on disk before
  // the path is returned. An existing file of that name is overwritten.
  std::string write(const std::string& name, const std::string& text) const {
    std::string path = dir_ + "/" + name;
    std::ofstream(path) << text;
    return path;
  }
  // With this overload beside the other, a bare string literal would convert equally well to a
  // string or to JSON and the call would be ambiguous. That is why callers wrap plain text in
  // std::string.
  std::string write(const std::string& name, const ordered_json& report) const {
    return write(name, report.dump(2));
  }
  // Builds the name only; nothing is created, so it also serves for files that must be missing.
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

 private:
  std::string dir_;
};

// The smallest case the tests need. A result other than PASS gets the detail "why " plus the name,
// which tests look for later; the program is the part before the first slash, so
// "orbitsim/steps/0" belongs to orbitsim.
ordered_json a_case(const std::string& name, const std::string& result) {
  return {{"name", name},
          {"result", result},
          {"detail", result == "PASS" ? "" : "why " + name},
          {"program", name.substr(0, name.find('/'))},
          {"cpu_seconds", 0.01}};
}

// A report with native times as the runner writes it now: samples, spread,
// slowdown only where both sides passed, figures.
ordered_json compared_report() {
  ordered_json cases = ordered_json::array();
  // Name, result, native seconds, seconds under the tool. A tool time of 0.0 means that the row
  // gets no slowdown.
  const std::vector<std::tuple<std::string, std::string, double, double>> rows = {
      {"orbitsim/steps/0", "PASS", 0.001, 0.030},  {"orbitsim/steps/1000", "PASS", 0.002, 0.040},
      {"orbitsim/steps/100000", "PASS", 0.1, 4.0}, {"stackflip/report/3", "XFAIL", 0.001, 0.02},
      {"stackflip/report/4", "FAIL", 0.001, 0.0},  {"stackflip/report/5", "XPASS", 0.001, 0.0},
      {"hellomalloc/plain", "TIMEOUT", 0.001, 0.0}};
  for (const auto& [name, result, native, tool] : rows) {
    ordered_json c = a_case(name, result);
    // A row without a slowdown still needs a CPU time, so 0.5 is put in place of the zero.
    c["cpu_seconds"] = tool > 0 ? tool : 0.5;
    c["native_cpu_seconds"] = native;
    c["samples"] = {{"wall_seconds", {0.1, 0.1}},
                    {"cpu_seconds", {tool, tool}},
                    {"native_cpu_seconds", {native, native}}};
    // Both branches must have one type, hence the explicit ordered_json around each. The first row
    // gives 0.030 / 0.001 = 30; the FAIL, XPASS and TIMEOUT rows get null.
    c["slowdown"] = tool > 0 ? ordered_json(tool / native) : ordered_json(nullptr);
    // Ten percent to either side of the slowdown, so 30 becomes 27 to 33.
    c["slowdown_spread"] =
        tool > 0 ? ordered_json{tool / native * 0.9, tool / native * 1.1} : ordered_json(nullptr);
    cases.push_back(c);
  }
  // The mean is deliberately not what the rows give: slowdowns of 30, 20, 40 and 20 have a
  // geometric mean of about 26.3, not 27.5. A page showing 27.5 must therefore have read it from
  // here. The second series has null for both fitted values, as a series without a fit.
  ordered_json meta = {{"date", "2026-12-18T10:00:00Z"},
                       {"commit", "0123456789abcdef"},
                       {"wrapper", {"/usr/bin/qemu-i386", "-cpu", "max"}},
                       {"wrapper_version", "qemu-i386 version 7.2.0"},
                       {"table_digest", "ab12"},
                       {"figures",
                        {{"rows", 4},
                         {"geometric_mean_slowdown", 27.5},
                         {"series",
                          {{{"series", "orbitsim/steps"},
                            {"rows", 3},
                            {"startup_seconds", 0.028},
                            {"steady_state_slowdown", 39.5}},
                           {{"series", "stackflip/report"},
                            {"rows", 1},
                            {"startup_seconds", nullptr},
                            {"steady_state_slowdown", nullptr}}}}}}};
  return {{"meta", meta}, {"cases", cases}};
}

// The same seven rows as compared_report, all passing and without native times or slowdowns. The
// names must match, because reports that share no row are refused. An empty wrapper list is what
// makes the report show up as "native".
ordered_json native_report() {
  ordered_json cases = ordered_json::array();
  for (const char* name :
       {"orbitsim/steps/0", "orbitsim/steps/1000", "orbitsim/steps/100000", "stackflip/report/3",
        "stackflip/report/4", "stackflip/report/5", "hellomalloc/plain"})
    cases.push_back(a_case(name, "PASS"));
  return {{"meta", {{"wrapper", ordered_json::array()}, {"date", "2026-12-18T09:00:00Z"}}},
          {"cases", cases}};
}

// Moves on by one character after each hit, so overlapping hits count too: "aa" is found twice in
// "aaa".
size_t count(const std::string& text, const std::string& what) {
  size_t n = 0;
  for (size_t at = text.find(what); at != std::string::npos; at = text.find(what, at + 1))
    ++n;
  return n;
}

// Goes through real files, so the reader is tested along with the page. The order of `reports`
// sets the column numbers: the first is [1].
std::string page_of(const scratch& s, const std::vector<ordered_json>& reports) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < reports.size(); ++i)
    paths.push_back(s.write("r" + std::to_string(i) + ".json", reports[i]));
  report_set set;
  std::string error;
  // EXPECT and not ASSERT, since a fatal gtest assertion can only be used in a function that
  // returns void.
  EXPECT_TRUE(read_report_set(paths, set, error)) << error;
  return report_html(set, set);
}

// The counterpart of page_of for the text output. Its files start with t instead of r, so both
// helpers can share a scratch folder without overwriting each other's reports.
std::string text_of(const scratch& s, const std::vector<ordered_json>& reports) {
  std::vector<std::string> paths;
  for (size_t i = 0; i < reports.size(); ++i)
    paths.push_back(s.write("t" + std::to_string(i) + ".json", reports[i]));
  report_set set;
  std::string error;
  EXPECT_TRUE(read_report_set(paths, set, error)) << error;
  char* buffer = nullptr;
  size_t size = 0;
  // print_report_text wants a FILE*, so it is given one that writes to memory. The C library
  // allocates the buffer and the caller has to free it.
  FILE* out = open_memstream(&buffer, &size);
  print_report_text(out, set, set);
  // Must come before the buffer is read: buffer and size are only brought up to date when the
  // stream is flushed or closed.
  std::fclose(out);
  std::string text(buffer, size);
  std::free(buffer);
  return text;
}

// Pins the rule row by row. Leaving PASS for another word is worse, and so is leaving XFAIL for
// anything but PASS or XPASS. A row that did not work before, such as FAIL or SKIPPED, does not
// get worse by failing in another way, but losing it altogether does count.
TEST(RowChange, WorseAsCompareCallsIt) {
  // Result before, result now, whether that is worse. An empty string is a row absent from that
  // report, so a new row that fails ("" to FAIL) is not worse.
  const std::vector<std::tuple<std::string, std::string, bool>> table = {
      {"PASS", "PASS", false},
      {"PASS", "FAIL", true},
      {"PASS", "XPASS", true},
      {"PASS", "UNSUPPORTED", true},
      {"PASS", "SKIPPED", true},
      {"PASS", "", true},
      {"XFAIL", "FAIL", true},
      {"XFAIL", "TIMEOUT", true},
      {"XFAIL", "SKIPPED", true},
      {"XFAIL", "UNRESOLVED", true},
      {"XFAIL", "UNSUPPORTED", true},
      {"XFAIL", "XFAIL", false},
      {"XFAIL", "PASS", false},
      {"XFAIL", "XPASS", false},
      {"FAIL", "PASS", false},
      {"FAIL", "", true},
      {"", "FAIL", false},
      {"UNSUPPORTED", "FAIL", false},
      {"SKIPPED", "UNRESOLVED", false},
      {"XPASS", "FAIL", true},
      {"XPASS", "XFAIL", true},
      {"XPASS", "FLAKYPASS", true},
      {"XPASS", "SKIPPED", true},
      {"XPASS", "PASS", false},
      {"XPASS", "XPASS", false}};
  for (const auto& [before, now, worse] : table)
    EXPECT_EQ(row_got_worse(before, now), worse) << before << " -> " << now;
  // A row that passed only on a retry is worse when it fails or is gone,
  // and a failing row that now passes on a retry is better.
  const std::vector<std::tuple<std::string, std::string, bool, bool>> flaky = {
      {"PASS", "FLAKYPASS", true, false},    {"FLAKYPASS", "FAIL", true, false},
      {"FLAKYPASS", "TIMEOUT", true, false}, {"FLAKYPASS", "", true, false},
      {"FLAKYPASS", "PASS", false, false},   {"FAIL", "FLAKYPASS", false, true},
      {"FAIL", "PASS", false, true},         {"XFAIL", "XPASS", false, true},
      {"TIMEOUT", "TIMEOUT", false, false}};
  // Both functions are asked because one is not the opposite of the other: FLAKYPASS to PASS and
  // TIMEOUT to TIMEOUT are neither worse nor better.
  for (const auto& [before, now, worse, better] : flaky) {
    EXPECT_EQ(row_got_worse(before, now), worse) << before << " -> " << now;
    EXPECT_EQ(row_got_better(before, now), better) << before << " -> " << now;
  }
}

TEST(ReportPage, BarsOnlyForRowsThatPassedOnBothSides) {
  scratch s;
  // The native report comes first, so the compared one is column 2.
  const std::string page = page_of(s, {native_report(), compared_report()});
  // PASS and XFAIL rows with a slowdown: the three orbitsim rows and report/3.
  EXPECT_EQ(count(page, "class=\"bar-row\""), 4u);
  EXPECT_EQ(count(page, "class=\"point\""), 4u);
  // The failed row has a null slowdown and must not get a bar.
  EXPECT_EQ(count(page, "data-row=\"stackflip/report/4\""), 0u);
  EXPECT_NE(page.find("data-row=\"stackflip/report/3\""), std::string::npos);
  // The mean and its row count are the report's own figures.
  EXPECT_NE(page.find("27.5\u00d7 over 4 rows that passed on both sides"), std::string::npos);
  // The same mean is expected a second time in its other wording, again as the report's own 27.5
  // and not the 26.3 that its rows would give.
  EXPECT_NE(page.find("geometric mean 27.5\u00d7"), std::string::npos);
  // Each bar with its repeats' spread: a whisker and two caps.
  EXPECT_EQ(count(page, "class=\"spread\""), 12u);
  // The fitted series is drawn and listed; the one without a fit is not.
  EXPECT_EQ(count(page, "class=\"fit\""), 1u);
  // The report holds 0.028 seconds; the page shows milliseconds.
  EXPECT_NE(page.find("orbitsim/steps: start-up 28.0 ms, steady state 39.5\u00d7 (3 rows)"),
            std::string::npos);
  EXPECT_EQ(page.find("stackflip/report: start-up"), std::string::npos);
  // The native report has no bars of its own.
  EXPECT_EQ(count(page, "<figure class=\"bars\""), 1u);
  EXPECT_NE(page.find("data-column=\"2\""), std::string::npos);
  // The new result words in the matrix, each with its detail on hover.
  for (const char* word : {"XFAIL", "XPASS", "TIMEOUT"})
    EXPECT_NE(page.find(std::string("class=\"r-") + word + "\" title=\"why "), std::string::npos)
        << word;
  // Self-contained: no script, nothing fetched, links only within the page.
  for (const char* outside : {"<script", "src=", "<link", "@import"})
    EXPECT_EQ(page.find(outside), std::string::npos) << outside;
  // Looks at each link in turn: the seven characters from the hit must be href="# and so lead to a
  // place in the page itself.
  for (size_t at = page.find("href="); at != std::string::npos; at = page.find("href=", at + 1))
    EXPECT_EQ(page.compare(at, 7, "href=\"#"), 0) << page.substr(at, 40);
}

// No start-up where the fit's intercept fell below zero (null in the
// report, or a negative number from an older one): the series keeps its
// steady state, but no start-up is shown and no line is drawn from it.
TEST(ReportPage, NoStartUpBelowZero) {
  scratch s;
  // Both forms must lead to the same page.
  for (const ordered_json& startup : {ordered_json(nullptr), ordered_json(-2.0317)}) {
    ordered_json report = compared_report();
    // Series 0 is orbitsim/steps, the only one with a fit, so without its start-up no line at all
    // may be left on the page.
    report["meta"]["figures"]["series"][0]["startup_seconds"] = startup;
    const std::string page = page_of(s, {report});
    EXPECT_NE(page.find("orbitsim/steps: steady state 39.5\u00d7 (3 rows)"), std::string::npos)
        << startup;
    // Catches a negative number printed as it stands, such as "start-up -2031.7 ms".
    EXPECT_EQ(page.find("start-up -"), std::string::npos) << startup;
    EXPECT_EQ(count(page, "class=\"fit\""), 0u) << startup;
  }
}

TEST(ReportPage, OlderReportsWithoutTheNewFields) {
  scratch s;
  // As the runner wrote them before: a slowdown on a failed row too, a
  // mean over every compared row, no samples, spread or figures.
  ordered_json old = {{"meta",
                       {{"wrapper", {"valgrind", "-q"}},
                        {"slowdown_geometric_mean", 9.0},
                        {"totals", {{"passed", 2}, {"failed", 1}}}}},
                      {"cases", ordered_json::array()}};
  // The mean has to be worked out from the passing rows: the square root of 4 times 16 is 8.
  // Counting the failed row's 0.5 as well would give about 3.17, and copying the stored field
  // would give 9.
  for (const auto& [name, result, slowdown] :
       std::vector<std::tuple<std::string, std::string, double>>{
           {"a/one", "PASS", 4.0}, {"a/two", "PASS", 16.0}, {"b/fast", "FAIL", 0.5}}) {
    ordered_json c = a_case(name, result);
    c["native_cpu_seconds"] = 0.001;
    c["slowdown"] = slowdown;
    old["cases"].push_back(c);
  }
  const std::string page = page_of(s, {old});
  // The failed row carries a slowdown here, so it is its result and not a missing number that
  // keeps it out of the bars.
  EXPECT_EQ(count(page, "class=\"bar-row\""), 2u);
  EXPECT_NE(page.find("8.00\u00d7 over 2 rows that passed on both sides"), std::string::npos);
  EXPECT_EQ(count(page, "class=\"spread\""), 0u);
  EXPECT_EQ(page.find("class=\"fit\""), std::string::npos);
  // A single report: its column, no trend; a report without the build's
  // facts names none.
  EXPECT_EQ(page.find("id=\"trend\""), std::string::npos);
  EXPECT_NE(page.find("[1] valgrind -q"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"build\">build -</span>"), std::string::npos);
}

TEST(ReportPage, TrendMarksWhereCompareWouldCallARowWorse) {
  scratch s;
  // One tool at three dates, given out of order; a second tool once.
  auto at = [](const std::string& date,
               const std::vector<std::pair<std::string, std::string>>& rows) {
    // The date doubles as the commit, which is enough to tell the runs apart.
    ordered_json r = {{"meta", {{"wrapper", {"qemu-i386"}}, {"date", date}, {"commit", date}}},
                      {"cases", ordered_json::array()}};
    for (const auto& [name, result] : rows)
      r["cases"].push_back(a_case(name, result));
    return r;
  };
  ordered_json first =
      at("2026-01-01T00:00:00Z", {{"p/a", "PASS"}, {"p/b", "PASS"}, {"q/c", "XFAIL"}});
  ordered_json second =
      at("2026-02-01T00:00:00Z", {{"p/a", "FAIL"}, {"p/b", "PASS"}, {"q/c", "PASS"}});
  // p/b is left out on purpose: a row that vanishes has to count as worse even though p/a recovers
  // in the same report.
  ordered_json third = at("2026-03-01T00:00:00Z", {{"p/a", "PASS"}, {"q/c", "PASS"}});
  ordered_json other = at("2026-01-15T00:00:00Z", {{"p/a", "PASS"}});
  // Another wrapper makes this another tool. With a single report it has nothing to be compared
  // with, so it gets no trend of its own.
  other["meta"]["wrapper"] = {"valgrind"};
  // The order given makes third [1], other [2], first [3] and second [4]. The trend has to sort by
  // date, while its messages keep these numbers.
  const std::string page = page_of(s, {third, other, first, second});
  EXPECT_EQ(count(page, "<figure class=\"trend\""), 1u);
  // One mark where p/a fails in the second report, one where p/b is gone from the third.
  EXPECT_EQ(count(page, "<g class=\"worse\">"), 2u);
  // Columns keep their command-line numbers: second is [4], first is [3].
  EXPECT_NE(page.find("p: worse than in [3]: p/a (PASS \u2192 FAIL)"), std::string::npos);
  EXPECT_NE(page.find("p: worse than in [4]: p/b (PASS \u2192 missing)"), std::string::npos);
  // q/c goes from XFAIL to PASS, which is no loss.
  EXPECT_EQ(page.find("q: worse"), std::string::npos);
}

// Reports of one tool (and build) at a date, with these rows.
ordered_json run_of(const std::vector<std::string>& wrapper, const std::string& date,
                    const std::vector<std::pair<std::string, std::string>>& rows) {
  // The commit is made from month and day, so 2027-01-04 gives c0ffee0104; the date must therefore
  // be in the full ISO form. An empty wrapper makes a native run. Table digest and build are the
  // same in each run, so reports with one wrapper belong to one history.
  ordered_json r = {{"meta",
                     {{"wrapper", wrapper},
                      {"date", date},
                      {"commit", "c0ffee" + date.substr(5, 2) + date.substr(8, 2)},
                      {"table_digest", "ab12"},
                      {"build", {{"preset", "default"}, {"instruction_set", "avx"}}}}},
                    {"cases", ordered_json::array()}};
  for (const auto& [name, result] : rows)
    r["cases"].push_back(a_case(name, result));
  return r;
}

// Yesterday's report and today's, in which hellomalloc broke: the page
// opens on it, with its detail as text and a link to its line, worse rows
// before better ones; the failures list under the matrix has every failed
// row's detail as text.
TEST(ReportPage, OpensOnWhatChangedSinceTheLastReport) {
  scratch s;
  ordered_json yesterday = run_of({}, "2027-01-03T08:00:00Z",
                                  {{"hellomalloc/plain", "PASS"},
                                   {"stackflip/report/3", "FAIL"},
                                   {"orbitsim/steps/0", "PASS"}});
  ordered_json today = run_of({}, "2027-01-04T08:00:00Z",
                              {{"hellomalloc/plain", "FAIL"},
                               {"stackflip/report/3", "PASS"},
                               {"orbitsim/steps/0", "PASS"}});
  // Two lines and quotation marks: the page is to show the first line only, with the quotes
  // escaped, and leave "status 14" out of the table cell.
  today["cases"][0]["detail"] =
      "stdout line 1: expected \"hello, world!\", got \"goodbye\"\nstatus 14";
  today["cases"][0]["log"] = "logs/hellomalloc__plain.log";
  const std::string page = page_of(s, {yesterday, today});
  // The part of the page from the changes up to the matrix. Cutting it out matters because the
  // matrix names each row again, and a search of the whole page would find them there.
  const size_t since = page.find("<section id=\"since\">"),
               matrix = page.find("<table class=\"matrix\"");
  ASSERT_NE(since, std::string::npos);
  // What changed stands ahead of the summary.
  EXPECT_LT(since, page.find("<section id=\"summary\">"));
  const std::string opening = page.substr(since, matrix - since);
  // The link's target is the id of the row's line in the matrix, which is checked further down.
  const size_t worse =
      opening.find("<a class=\"row-link\" href=\"#row-hellomalloc/plain\">hellomalloc/plain</a>");
  ASSERT_NE(worse, std::string::npos) << opening;
  EXPECT_NE(opening.find(
                ">stdout line 1: expected &quot;hello, world!&quot;, got &quot;goodbye&quot;</td>"),
            std::string::npos)
      << opening;
  EXPECT_LT(worse, opening.find("href=\"#row-stackflip/report/3\""));
  // The row passes now and has no detail of its own, so the reason it failed before is shown,
  // marked with "was:".
  EXPECT_NE(opening.find("was: why stackflip/report/3"), std::string::npos);
  EXPECT_NE(opening.find("1 row worse, 1 better"), std::string::npos);
  // A row with the same result in both reports is not mentioned among the changes.
  EXPECT_EQ(opening.find("orbitsim/steps/0"), std::string::npos);
  EXPECT_NE(page.find("<tr class=\"row changed worse\" id=\"row-hellomalloc/plain\">"),
            std::string::npos);
  // Under the matrix: the failed row, its word, its detail and its log.
  const std::string failures = page.substr(page.find("id=\"failures\""));
  EXPECT_NE(failures.find("FAIL</td><td class=\"detail\">stdout line 1: expected &quot;hello, "
                          "world!&quot;, got &quot;goodbye&quot;</td><td class=\"log\">logs/"
                          "hellomalloc__plain.log</td>"),
            std::string::npos)
      << failures;
  // This row fails only in yesterday's report, so the list must cover both columns and not just
  // the newest.
  EXPECT_NE(failures.find("why stackflip/report/3"), std::string::npos);
  // Each column names its build; two runs of one tool by date and commit.
  EXPECT_EQ(count(page, "<span class=\"build\">build default, avx</span>"), 2u);
  EXPECT_NE(page.find("<span class=\"when\">2027-01-03 08:00:00</span>"), std::string::npos);
  EXPECT_NE(page.find("<span class=\"when\">c0ffee0104</span>"), std::string::npos);
  // The text says the same.
  const std::string text = text_of(s, {yesterday, today});
  // The spacing is part of the check: names are padded to the longest, stackflip/report/3 with 18
  // characters, plus two spaces, so the 17 characters of hellomalloc/plain are followed by three.
  EXPECT_TRUE(std::regex_search(
      text,
      std::regex("\n    worse   hellomalloc/plain   PASS \u2192 FAIL  stdout line 1: expected "
                 "\"hello, world!\", got \"goodbye\"\n    better  stackflip/report/3  FAIL "
                 "\u2192 PASS  was: why stackflip/report/3\n")))
      << text;
}

// ≠ only where the tools' latest reports disagree on rows that did work;
// Δ where a tool's two latest reports differ.
TEST(ReportPage, MarksRowsThatDifferAcrossToolsApartFromRowsThatChanged) {
  scratch s;
  const std::vector<std::string> qemu = {"qemu-i386"};
  ordered_json native = run_of({}, "2027-01-04T08:00:00Z",
                               {{"p/heavy", "PASS"},
                                {"p/ptrace", "PASS"},
                                {"p/broke", "PASS"},
                                {"p/same", "PASS"},
                                {"p/both-skipped", "SKIPPED"},
                                {"p/only-here", "PASS"}});
  // Each row covers one way of differing from the native run: skipped, unsupported, or, for
  // p/only-here, not present at all.
  ordered_json qemu_before = run_of(qemu, "2027-01-03T08:00:00Z",
                                    {{"p/heavy", "SKIPPED"},
                                     {"p/ptrace", "UNSUPPORTED"},
                                     {"p/broke", "PASS"},
                                     {"p/same", "PASS"},
                                     {"p/both-skipped", "SKIPPED"}});
  // A full copy, so the later changes do not touch the earlier report.
  ordered_json qemu_now = qemu_before;
  // The later date makes this the tool's latest report, the one compared with the native run.
  qemu_now["meta"]["date"] = "2027-01-04T09:00:00Z";
  // Case 2 is p/broke, the only row to change between the two qemu-i386 reports.
  qemu_now["cases"][2]["result"] = "FAIL";
  // The older qemu-i386 report, where p/broke passed, is not compared across tools.
  report_set set;
  std::string error;
  ASSERT_TRUE(read_report_set(
      {s.write("n.json", native), s.write("q1.json", qemu_before), s.write("q2.json", qemu_now)},
      set, error))
      << error;
  const auto marks = marks_of(set);
  // Row, whether the tools differ, how it changed. SKIPPED against PASS is no difference, but
  // UNSUPPORTED or a missing row against PASS is. p/broke has both marks, since it fails under one
  // tool only and used to pass there.
  const std::vector<std::tuple<std::string, bool, row_change>> expected = {
      {"p/heavy", false, row_change::none},        {"p/ptrace", true, row_change::none},
      {"p/broke", true, row_change::worse},        {"p/same", false, row_change::none},
      {"p/both-skipped", false, row_change::none}, {"p/only-here", true, row_change::none}};
  for (const auto& [row, differs, changed] : expected) {
    EXPECT_EQ(marks.at(row).differs, differs) << row;
    EXPECT_EQ(marks.at(row).changed, changed) << row;
  }
}

// No two programs of a trend share colour and dashes, however many there
// are; a program with no line is not in the legend; the rings are listed.
TEST(ReportPage, TrendLinesEachTheirOwnAndTheRingsListed) {
  scratch s;
  // One row for each program, so that program's result decides alone whether it has a point in a
  // report.
  std::vector<std::pair<std::string, std::string>> rows;
  for (int p = 0; p < 18; ++p)
    rows.emplace_back("program" + std::to_string(p) + "/row", "PASS");
  ordered_json first = run_of({"qemu-i386"}, "2027-01-01T00:00:00Z", rows);
  rows[17].second = "FAIL";  // program17 has a median in the first report only
  // Built from the changed rows; the first report keeps its own copies and still has program17
  // passing.
  ordered_json second = run_of({"qemu-i386"}, "2027-01-02T00:00:00Z", rows);
  const std::string page = page_of(s, {first, second});
  std::set<std::string> styles;
  // The first group takes the stroke together with the dashes, if there are any, so two lines may
  // share a colour as long as their dashes differ.
  const std::regex line("class=\"trend-line\"( stroke=\"[^\"]*\"( stroke-dasharray=\"[^\"]*\")?)");
  // Inserting into the set fails for a style already seen, which names the repeated one in the
  // failure message.
  for (auto it = std::sregex_iterator(page.begin(), page.end(), line); it != std::sregex_iterator();
       ++it)
    EXPECT_TRUE(styles.insert((*it)[1]).second) << (*it)[1];
  // Eighteen programs less program17, which has a single point and so no line to draw.
  EXPECT_EQ(styles.size(), 17u);
  EXPECT_EQ(count(page, "<svg class=\"key-line\""), 17u);
  // The search starts at the trend figure, so a legend that stands earlier in the page is not
  // picked up by mistake.
  const size_t legend = page.find("<ul class=\"legend\">", page.find("figure class=\"trend\""));
  const std::string entries = page.substr(legend, page.find("</ul>", legend) - legend);
  EXPECT_NE(entries.find("program16"), std::string::npos);
  EXPECT_EQ(entries.find("program17"), std::string::npos) << entries;
  // A program without a line still has its loss written out in the list.
  EXPECT_NE(
      page.find("<li>[2] program17: worse than in [1]: program17/row (PASS \u2192 FAIL)</li>"),
      std::string::npos);
}

// A folder is every report in it: numbered oldest first, the matrix each
// tool's latest, the trend and what changed over all of them.
TEST(ReportCommand, AFolderIsAHistory) {
  scratch s;
  fs::create_directory(s.path("history"));
  // The names are out of step with the dates: by name a comes first, by date c does. Numbering by
  // file name would therefore fail the checks below.
  s.write("history/b.json", run_of({}, "2027-01-02T00:00:00Z", {{"p/a", "FAIL"}, {"p/b", "PASS"}}));
  s.write("history/a.json", run_of({}, "2027-01-03T00:00:00Z", {{"p/a", "PASS"}, {"p/b", "PASS"}}));
  s.write("history/c.json", run_of({}, "2027-01-01T00:00:00Z", {{"p/a", "PASS"}, {"p/b", "PASS"}}));
  s.write("history/q.json", run_of({"qemu-i386"}, "2027-01-02T12:00:00Z", {{"p/a", "PASS"}}));
  // A file in the folder that is no report must be passed over and not make the command fail.
  s.write("history/page.html", std::string("not a report"));
  std::string folder = s.path("history"), page = s.path("page.html");
  std::vector<std::string> words = {folder, "--html", page};
  // The command takes a writable char** like main, but starting with the first argument and
  // without a program name. The pointers lead into `words`, which must stay unchanged while they
  // are in use.
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  // Keeps whatever the command prints out of the test's own output; the text is then dropped.
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_command(static_cast<int>(argv.size()), argv.data()), 0);
  testing::internal::GetCapturedStdout();
  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  const std::string text = html.str();
  // c (the oldest) is [1], b [2], q [3], a [4]: the matrix shows [4] and [3].
  EXPECT_EQ(count(text, "<th class=\"column\""), 2u);
  EXPECT_LT(text.find("<span class=\"tool\">[4] native</span>"),
            text.find("<span class=\"tool\">[3] qemu-i386</span>"));
  // The newest native report, [4], is compared with the native one before it, [2], and not with
  // [3], which is another tool's.
  EXPECT_NE(text.find("Against [2] native"), std::string::npos);
  // The trend does use all three native reports, including those the matrix leaves out.
  EXPECT_NE(text.find("<figcaption>native, default, avx: 3 reports, oldest first</figcaption>"),
            std::string::npos);
  EXPECT_NE(text.find("[2] p: worse than in [1]: p/a (PASS \u2192 FAIL)"), std::string::npos);
}

TEST(ReportText, MatrixAndSummaryAsThePageHasThem) {
  scratch s;
  const std::string text = text_of(s, {native_report(), compared_report()});
  EXPECT_NE(text.find("  [1] native, 2026-12-18 09:00: "), std::string::npos) << text;
  // The commit is cut to its first ten characters, and the date loses its seconds.
  EXPECT_NE(text.find("  [2] qemu-i386 -cpu max (qemu-i386 version 7.2.0), 0123456789 \u00b7 "
                      "2026-12-18 10:00: "),
            std::string::npos)
      << text;
  // Rows are grouped under their program with the number of rows in it.
  EXPECT_TRUE(std::regex_search(text, std::regex("\nstackflip \\(3 rows\\)\n"))) << text;
  // The native run passes and the tool fails, so the line starts with the sign for a difference.
  // The spaces before the line end are the padding of the last column.
  EXPECT_TRUE(std::regex_search(text, std::regex("\n\u2260  stackflip/report/4 +PASS +FAIL +\n")))
      << text;
  // Where the tools agree the sign is replaced by a blank, which keeps the names aligned.
  EXPECT_TRUE(std::regex_search(text, std::regex("\n   orbitsim/steps/0 +PASS +PASS +\n"))) << text;
  // The words add up to the seven rows of the table. The series without a fit is not listed here
  // either.
  EXPECT_NE(text.find("  [2] qemu-i386 -cpu max: 3 PASS, 1 FAIL, 1 XFAIL, 1 XPASS, 1 TIMEOUT; "
                      "slowdown, geometric mean: 27.5\u00d7 over 4 rows that passed on both sides\n"
                      "      orbitsim/steps: start-up 28.0 ms, steady state 39.5\u00d7 (3 rows)\n"),
            std::string::npos)
      << text;
}

// A run with --diverge: the page and the text name the instruction where
// the tool first went wrong and the register that differed; a report
// without it gets no such section.
TEST(ReportPage, ShowsWhereTheToolFirstWentWrong) {
  scratch s;
  // The normal report with a finding added, so the last check can use the same report without it
  // as the counterexample.
  ordered_json localised = compared_report();
  // The two register values differ in their first digit only, c against 4, which is the top bit:
  // as doubles, the same number with opposite signs.
  localised["meta"]["diverge"] = {{"row", "stackflip/report/4"},
                                  {"result", "divergence"},
                                  {"steps", 4802},
                                  {"divergence",
                                   {{"reason", "registers differ"},
                                    {"instruction",
                                     {{"step", 4802},
                                      {"where", "orbitsim-bits+0x16f4 <advance+0x54>"},
                                      {"disassembly", "vsubsd xmm6, xmm6, xmm3"},
                                      {"bytes", "c5 cb 5c f3"}}},
                                    {"registers",
                                     {{{"name", "xmm6"},
                                       {"reference", "c0135da0343cd92c"},
                                       {"subject", "40135da0343cd92c"}}}}}}};
  const std::string page = page_of(s, {native_report(), localised});
  EXPECT_NE(page.find("<h2>Where the tool first went wrong</h2>"), std::string::npos);
  // The symbol name contains angle brackets, which have to be escaped or a browser would read them
  // as a tag.
  EXPECT_NE(page.find("stackflip/report/4: first divergence at step 4802, orbitsim-bits+0x16f4 "
                      "&lt;advance+0x54&gt; vsubsd xmm6, xmm6, xmm3 (c5 cb 5c f3)"),
            std::string::npos)
      << page;
  // In the report the values are called reference and subject; the page words them as native and
  // under the tool.
  EXPECT_NE(page.find("xmm6: native c0135da0343cd92c, under the tool 40135da0343cd92c"),
            std::string::npos);
  const std::string text = text_of(s, {localised});
  EXPECT_NE(text.find("      stackflip/report/4: first divergence at step 4802"), std::string::npos)
      << text;
  // Without the finding the heading itself must be absent, not just empty.
  EXPECT_EQ(
      page_of(s, {native_report(), compared_report()}).find("Where the tool first went wrong"),
      std::string::npos);
}

// Every report the command refuses: status 2, the fault named, no page
// written and none spoilt.
TEST(ReportCommand, RefusesWhatIsNotAReportOfTheSameTable) {
  // The report has seven cases and the first is added again at the end, so the message must speak
  // of case 8: cases are counted from 1 there, while the indexes here start at 0.
  ordered_json two_names = native_report();
  two_names["cases"].push_back(two_names["cases"][0]);
  ordered_json unknown_word = native_report();
  unknown_word["cases"][1]["result"] = "OK";
  ordered_json nameless = native_report();
  nameless["cases"][2].erase("name");
  ordered_json bad_slowdown = compared_report();
  bad_slowdown["cases"][0]["slowdown"] = "fast";
  // Two numbers as required, but the larger one first, so the order must be checked as well as the
  // type.
  ordered_json bad_spread = compared_report();
  bad_spread["cases"][0]["slowdown_spread"] = {3, 1};
  ordered_json bad_series = compared_report();
  bad_series["meta"]["figures"]["series"] = "orbitsim";
  // A well-formed report by itself; it is refused only next to one with which it has no row in
  // common.
  ordered_json other_table = {{"meta", ordered_json::object()}, {"cases", {a_case("x/y", "PASS")}}};
  ordered_json empty = {{"meta", ordered_json::object()}, {"cases", ordered_json::array()}};
  // One bad call: the files to write, the arguments, and a piece of text the error output must
  // contain.
  struct refusal {
    std::string what;
    std::vector<std::pair<std::string, std::string>> files;  // name, content ("" = none)
    std::vector<std::string> args;                           // @name@ is a file's path
    std::string says;
  };
  const std::string good = native_report().dump();
  // Apart from the last rows, which get the options or the output place wrong, these are faults in
  // the input. The pair with a good report first makes sure that a later bad one still stops the
  // whole command.
  const std::vector<refusal> table = {
      {"not JSON", {{"a.json", "{\"meta\": "}}, {"@a.json@"}, "a.json: not JSON"},
      {"a list", {{"a.json", "[1, 2]"}}, {"@a.json@"}, "a.json: not a known-answers report"},
      {"no cases",
       {{"a.json", std::string("{\"meta\": {}}")}},
       {"@a.json@"},
       "not a known-answers report"},
      {"no case at all", {{"a.json", empty.dump()}}, {"@a.json@"}, "a.json: holds no case"},
      {"missing file", {}, {"@gone.json@"}, "gone.json: cannot be read"},
      {"a folder without reports", {}, {"@.@"}, "a folder that holds no report"},
      {"a row twice",
       {{"a.json", two_names.dump()}},
       {"@a.json@"},
       "case 8 (orbitsim/steps/0) is there twice"},
      {"unknown result word",
       {{"a.json", unknown_word.dump()}},
       {"@a.json@"},
       "case 2 (orbitsim/steps/1000) has no result word"},
      {"a case without a name", {{"a.json", nameless.dump()}}, {"@a.json@"}, "case 3 has no name"},
      {"slowdown not a number",
       {{"a.json", bad_slowdown.dump()}},
       {"@a.json@"},
       "case 1 (orbitsim/steps/0): slowdown is not a number"},
      {"spread not [min, max]",
       {{"a.json", bad_spread.dump()}},
       {"@a.json@"},
       "slowdown_spread is not [min, max]"},
      {"series not a list",
       {{"a.json", bad_series.dump()}},
       {"@a.json@"},
       "meta.figures.series is not a list"},
      {"another table",
       {{"a.json", good}, {"b.json", other_table.dump()}},
       {"@a.json@", "@b.json@"},
       "b.json: shares no row with"},
      {"the good one, then a bad one",
       {{"a.json", good}, {"b.json", "nonsense"}},
       {"@a.json@", "@b.json@"},
       "b.json: not JSON"},
      {"no report", {}, {}, "no report given"},
      {"--html without a file",
       {{"a.json", good}},
       {"@a.json@", "--html"},
       "--html needs a file name"},
      {"unknown option", {{"a.json", good}}, {"@a.json@", "--svg"}, "unknown option --svg"},
      {"page in a missing folder", {{"a.json", good}}, {"@a.json@"}, "cannot write"},
  };
  for (const auto& r : table) {
    // A new folder for each row, so no file from an earlier one can be found by chance.
    scratch s;
    for (const auto& [name, content] : r.files)
      s.write(name, content);
    std::vector<std::string> words;
    // A word in @ signs is replaced by a path in the folder: "@a.json@" loses its first and last
    // character and becomes a.json, and "@.@" names the folder itself. Words must not be empty,
    // since front() is called on them.
    for (const auto& a : r.args)
      words.push_back(a.front() == '@' ? s.path(a.substr(1, a.size() - 2)) : a);
    const std::string page =
        r.what == "page in a missing folder" ? s.path("no/such/page.html") : s.path("page.html");
    // For that row --html has to stay the last word, with nothing behind it to be taken as the
    // file name.
    if (r.what != "--html without a file") {
      words.push_back("--html");
      words.push_back(page);
    }
    // An older page at the place stays as it was.
    if (r.what != "page in a missing folder") s.write("page.html", std::string("older page"));
    // Filled only once `words` is complete: adding another word could move the strings and leave
    // these pointers dangling.
    std::vector<char*> argv;
    for (auto& w : words)
      argv.push_back(w.data());
    // The two streams are caught apart because the message belongs on stderr and stdout has to
    // stay empty.
    testing::internal::CaptureStderr();
    testing::internal::CaptureStdout();
    const int status = report_command(static_cast<int>(argv.size()), argv.data());
    const std::string printed = testing::internal::GetCapturedStdout();
    const std::string said = testing::internal::GetCapturedStderr();
    // All these checks are EXPECT, so one failing row does not hide the ones after it; r.what
    // tells which row it was.
    EXPECT_EQ(status, 2) << r.what;
    EXPECT_NE(said.find("known-answers report: "), std::string::npos) << r.what << ": " << said;
    EXPECT_NE(said.find(r.says), std::string::npos) << r.what << ": " << said;
    EXPECT_EQ(printed, "") << r.what;
    // Here there was no older page to keep. It is enough that no page, and no folder for it, has
    // come into being.
    if (r.what == "page in a missing folder") {
      EXPECT_FALSE(fs::exists(page)) << r.what;
    } else {
      // Read back by its fixed name, so the row that gave --html without a file is checked too.
      std::ifstream in(s.path("page.html"));
      std::stringstream kept;
      kept << in.rdbuf();
      EXPECT_EQ(kept.str(), "older page") << r.what;
    }
    // No half-written page may be left under its temporary name after a refusal.
    EXPECT_FALSE(fs::exists(page + ".partial")) << r.what;
  }
}

TEST(ReportCommand, WritesThePageAndTheText) {
  scratch s;
  std::string a = s.write("native.json", native_report());
  std::string b = s.write("tool.json", compared_report());
  std::string page = s.path("page.html");
  // Both outputs are asked for in one call: the page goes to the file and the text to stdout.
  std::vector<std::string> words = {a, b, "--html", page, "--text"};
  std::vector<char*> argv;
  for (auto& w : words)
    argv.push_back(w.data());
  testing::internal::CaptureStdout();
  EXPECT_EQ(report_command(static_cast<int>(argv.size()), argv.data()), 0);
  const std::string printed = testing::internal::GetCapturedStdout();
  // One line that carries the difference sign is enough here, as the text itself is checked in
  // detail above.
  EXPECT_NE(printed.find("\u2260  stackflip/report/4"), std::string::npos) << printed;
  std::ifstream in(page);
  std::stringstream html;
  html << in.rdbuf();
  // rfind with position 0 can only match at the very start, so this tests how the file begins.
  EXPECT_EQ(html.str().rfind("<!DOCTYPE html>", 0), 0u);
  // After success only the finished page remains, with no partial file beside it.
  EXPECT_FALSE(fs::exists(page + ".partial"));
}

}  // namespace
