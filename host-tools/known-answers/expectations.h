// Expected results per tool: the rows a tool is known not to pass yet, so
// that its run stays green until something changes.
#pragma once

#include <string>
#include <vector>

#include "verdict.h"

// One line of an expectations file:
//   PATTERN  WORD  [cause=TEXT]  REASON...
// PATTERN is a case name, or a glob (* ? [...]) matched against the whole
// name; WORD is FAIL, TIMEOUT, UNSUPPORTED or UNRESOLVED; TEXT (a word, or
// one in double quotes) is what the row's first detail line must hold for
// the row to fail that way, e.g. cause="killed by SIGILL".
struct expectation {
  std::string pattern;
  outcome result = outcome::fail;
  std::string cause;  // empty: any failure of the word will do
  std::string reason;
  std::string file;
  int line = 0;
};

// Appends the entries of one file; false with `error` ("file:line: ..."),
// also for a pattern that an entry read before (of any file) has already.
bool read_expectations(const std::string& path, std::vector<expectation>& entries,
                       std::string& error);

// The result an entry may list under `word`: FAIL, TIMEOUT, UNSUPPORTED
// or UNRESOLVED; false for any other word.
bool expectable_word(const std::string& word, outcome& o);

// True when `pattern` names `name`: the same text, or a glob matching the
// whole name (never a part of it).
bool expectation_matches(const std::string& pattern, const std::string& name);

// The entry for a case name: one naming it exactly before any glob, else
// the first glob that matches; nullptr when none does.
const expectation* expectation_for(const std::vector<expectation>& entries,
                                   const std::string& name);

// "file:line"
std::string where(const expectation& e);

// True when `line` holds `cause` as a phrase of its own: not a part of a
// longer word or number ("status 1" is not in "status 11"), nor the status
// a row expects ("status 0" is not in "killed by SIGILL, expected status 0").
bool holds_cause(const std::string& line, const std::string& cause);

// Turns what happened into what it means against the entry: the listed
// word, with the listed cause where the entry has one, is XFAIL; the
// listed word with another cause is FAIL, naming both causes; a pass is
// XPASS (naming the line to remove); any other result stays, with the
// entry named in its detail.
verdict against_expectation(const verdict& v, const expectation& e);

// The word as written in an expectations file (a case name with blanks, a
// quote or a backslash in double quotes; glob characters escaped).
std::string pattern_for_name(const std::string& name);

// An entry's cause as written in an expectations file: cause="TEXT".
std::string cause_field(const std::string& cause);
