/*
 * Writes the finished cases as one JUnit test suite. The outcomes are gone through twice, since
 * the totals stand in the opening tags, ahead of the cases they count. element_of decides for both
 * passes how a result is shown, which keeps the totals in step with the elements. The document is
 * built in memory and handed to write_output in one piece.
 */
#include "junit.h"

#include <cstdio>
#include <map>
#include <sstream>

#include "markup_text.h"
#include "output_file.h"

namespace {

// Fixed notation with six decimals, so that a very short time is not written with an exponent:
// 0.00001 gives "0.000010".
std::string seconds(double s) {
  char text[32];
  std::snprintf(text, sizeof text, "%.6f", s);
  return text;
}

// The JUnit element a word becomes: none (a passing test), "failure",
// "error" (it could not be run) or "skipped".
const char* element_of(outcome o) {
  switch (o) {
    case outcome::pass:
    case outcome::flakypass:  // JUnit has no word for it: a pass, its attempts in system-out
      return "";
    case outcome::fail:
    case outcome::xpass:
    case outcome::timeout:
      return "failure";
    case outcome::unresolved:
      return "error";
    case outcome::xfail:  // known, so not red
    case outcome::unsupported:
    case outcome::skipped:
      return "skipped";
  }
  return "error";
}

}  // namespace

bool write_junit(const std::string& path, const junit_suite& suite,
                 const std::vector<case_outcome>& outcomes, std::string& error) {
  // Keyed by std::string, as const char* keys would be compared by address. Passes are counted
  // under "" and reach the file only through the number of tests.
  std::map<std::string, int> elements;
  int tests = 0;
  double total = 0;
  for (const auto& o : outcomes) {
    if (!o.finished) continue;
    ++tests;
    ++elements[element_of(o.v.result)];
    // Adds up the cases' own times, which is not the elapsed time when cases overlap.
    total += o.wall_seconds;
  }
  // Looking up an element that never occurred inserts it with 0, so each count is written.
  const std::string counts =
      " tests=\"" + std::to_string(tests) + "\" failures=\"" + std::to_string(elements["failure"]) +
      "\" errors=\"" + std::to_string(elements["error"]) + "\" skipped=\"" +
      std::to_string(elements["skipped"]) + "\" time=\"" + seconds(total) + "\"";
  std::ostringstream out;
  out << "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n";
  out << "<testsuites name=\"known-answers\"" << counts << ">\n";
  out << "  <testsuite name=\"known-answers\"" << counts << " timestamp=\""
      << escaped_for(markup::xml, suite.date) << "\" hostname=\""
      << escaped_for(markup::xml, suite.host) << "\">\n";
  out << "    <properties>\n      <property name=\"wrapper\" value=\""
      << escaped_for(markup::xml, suite.wrapper) << "\"/>\n    </properties>\n";
  for (const auto& o : outcomes) {
    // Must leave out the same rows as the first pass, or the totals would not match the cases.
    if (!o.finished) continue;
    out << "    <testcase classname=\"" << escaped_for(markup::xml, o.row.argv[0]) << "\" name=\""
        << escaped_for(markup::xml, o.row.name) << "\" time=\"" << seconds(o.wall_seconds) << "\"";
    const std::string detail = escaped_for(markup::xml, o.v.detail);
    const std::string element = element_of(o.v.result);
    const char* word = outcome_word(o.v.result);
    if (element.empty() && o.failed_attempts.empty()) {
      out << "/>\n";
      continue;
    }
    // A pass after failed attempts has no failure element, so CI counts it as passed; its word and
    // detail go into system-out, and the program's own output is not written.
    if (element.empty()) {
      out << ">\n      <system-out>" << word << ": " << detail
          << "</system-out>\n    </testcase>\n";
      continue;
    }
    // A skipped element carries the result word in its message; the others carry it as the type,
    // which tells a timeout from a plain failure.
    if (element == "skipped")
      out << ">\n      <skipped message=\"" << word << ": " << detail << "\"/>\n";
    else
      out << ">\n      <" << element << " message=\"" << detail << "\" type=\"" << word << "\">"
          << detail << "</" << element << ">\n";
    // A case that never ran has no output to show.
    if (o.ran) {
      out << "      <system-out>" << escaped_for(markup::xml, o.stdout_head) << "</system-out>\n";
      out << "      <system-err>" << escaped_for(markup::xml, o.stderr_head) << "</system-err>\n";
    }
    out << "    </testcase>\n";
  }
  out << "  </testsuite>\n</testsuites>\n";
  return write_output(path, out.str(), error);
}
