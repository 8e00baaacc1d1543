/*
 * Turns row outcomes into totals and into a shell command that repeats a case. The totals run
 * parallel to outcome_table, so a word's count and its traits share an index, and the sums pick
 * their rows by the table's flags. The command is built in pipeline order: input, environment,
 * then the argument list.
 */
#include "results.h"

#include <cctype>
#include <cstdio>

outcome ran_as(const case_outcome& o) {
  return o.v.result == outcome::xfail && o.expected ? o.expected->result : o.v.result;
}

// Unfinished rows are in no count. The slot is the distance of the row's traits from the table's
// start, so traits_of has to return a reference into outcome_table itself.
run_totals count_results(const std::vector<case_outcome>& outcomes) {
  run_totals t;
  for (const auto& o : outcomes)
    if (o.finished) ++t.count[&traits_of(o.v.result) - outcome_table.data()];
  return t;
}

int run_totals::rows() const {
  int n = 0;
  for (int c : count)
    n += c;
  return n;
}

int run_totals::ran() const {
  int n = 0;
  for (size_t i = 0; i < count.size(); ++i)
    n += outcome_table[i].counts_as_ran ? count[i] : 0;
  return n;
}

int run_totals::failures() const {
  int n = 0;
  for (size_t i = 0; i < count.size(); ++i)
    n += outcome_table[i].is_failure ? count[i] : 0;
  return n;
}

// An empty word is quoted too, or it would vanish from the command line. A quote inside closes the
// string, adds an escaped quote and reopens it: it's becomes 'it'\''s'.
std::string shell_quoted(const std::string& word) {
  bool plain = !word.empty();
  for (unsigned char c : word)
    plain = plain && (std::isalnum(c) ||
                      std::string("_@%+=:,./-").find(static_cast<char>(c)) != std::string::npos);
  if (plain) return word;
  std::string quoted = "'";
  for (char c : word)
    quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return quoted + "'";
}

std::string reproducer(const case_outcome& o) {
  std::string text;
  if (!o.row.stdin_bytes.empty()) {
    // printf's own escapes keep the input on one line: octal for anything
    // that is not plain printable text.
    // A leading '-' is escaped too, or printf would take it for an option.
    std::string format;
    for (unsigned char c : o.row.stdin_bytes) {
      if (c == '-' && format.empty()) {
        format += "\\055";
      } else if (c == '%') {
        format += "%%";
      } else if (c >= 0x20 && c < 0x7f && c != '\\' && c != '\'') {
        format += static_cast<char>(c);
      } else {
        char octal[8];
        // Three digits, zeros included, keep a following digit out of the escape: byte 1 and then
        // '2' gives \0012.
        std::snprintf(octal, sizeof octal, "\\%03o", c);
        format += octal;
      }
    }
    text += "printf '" + format + "' | ";
  }
  if (!o.row.env.empty()) {
    text += "env";
    for (const auto& e : o.row.env)
      text += " " + shell_quoted(e);
    text += " ";
  }
  for (size_t i = 0; i < o.command.size(); ++i)
    text += (i ? " " : "") + shell_quoted(o.command[i]);
  return text;
}
