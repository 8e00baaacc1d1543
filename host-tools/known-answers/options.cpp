/*
 * Turns the command line into an options record and answers which rows that record selects.
 * parse_options walks the arguments once and sends each one starting with '-' to take_option,
 * which looks it up in two tables, switches and valued options. Checks that involve two options
 * wait until the walk is over, so the options may come in any order. Adding an option means a
 * field in the record and an entry in one table. After a false return the record may be partly
 * filled and is not to be used.
 */
#include "options.h"

#include <algorithm>
#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fnmatch.h>

#include "verdict.h"

// The text lives in usage.txt, which scripts/known-answers also prints
// without a build.
const char usage_text[] =
#include "usage_text.inc"
    ;

// value is set only on success. The empty string needs its own test, because strtol would read it
// as 0 with nothing left over, and a range from 0 would take it. strtol reports overflow through
// errno and does not clear it, hence the reset. "12x" fails because end stops at the x.
bool parse_count(const std::string& s, int low, int high, int& value) {
  if (s.empty()) return false;
  char* end = nullptr;
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

namespace {

bool parse_positive(const std::string& s, double& value) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // strtod also reads "inf" and "nan", and gives infinity for a number too large; isfinite turns
  // all of these away, so errno need not be looked at.
  if (*end != '\0' || !std::isfinite(v) || v <= 0) return false;
  value = v;
  return true;
}

// A switch sets its flag; an option with a value hands it to `take`,
// which returns false with what it takes when the value is not that.
struct switch_option {
  const char* name;
  // A pointer to a member, so one loop can set whichever flag the matching entry names.
  bool options::*flag;
};

const switch_option switches[] = {
    {"--help", &options::help},
    {"-h", &options::help},
    {"--heavy", &options::heavy},
    {"--ignore-stderr", &options::ignore_stderr},
    {"--compare-native", &options::compare_native},
    {"--verbose", &options::verbose},
    {"--diverge", &options::diverge},
    {"--strict", &options::strict},
    {"--require-all", &options::require_all},
    {"--keep-work", &options::keep_work},
};

struct valued_option {
  const char* name;
  const char* takes;  // for the message about a bad value
  // A plain function pointer, so the lambdas in the table can have no captures.
  bool (*take)(const std::string& value, options& o);
};

// Several entries store the value before they judge it. That is harmless only because a false
// return ends the parsing with an error.
const valued_option valued[] = {
    {"--bin-dir", "a folder",
     [](const std::string& v, options& o) {
       o.bin_dir = v;
       return true;
     }},
    {"--json", "a file",
     [](const std::string& v, options& o) {
       o.json_path = v;
       return true;
     }},
    {"--junit", "a file",
     [](const std::string& v, options& o) {
       o.junit_path = v;
       return true;
     }},
    {"--filter", "a non-empty pattern",
     [](const std::string& v, options& o) {
       o.filters.push_back(v);
       return !v.empty();
     }},
    {"--exclude", "a non-empty pattern",
     [](const std::string& v, options& o) {
       o.excludes.push_back(v);
       return !v.empty();
     }},
    {"--tag", "a tag",
     [](const std::string& v, options& o) {
       o.tags.push_back(v);
       return !v.empty();
     }},
    {"--expect", "a file",
     [](const std::string& v, options& o) {
       o.expect_files.push_back(v);
       return !v.empty();
     }},
    {"--stderr-filter", "an extended regular expression",
     [](const std::string& v, options& o) {
       o.stderr_filters.push_back(v);
       return !v.empty() && regex_error(v).empty();
     }},
    {"--log-dir", "a folder",
     [](const std::string& v, options& o) {
       o.log_dir = v;
       return !v.empty();
     }},
    {"--history", "a folder",
     [](const std::string& v, options& o) {
       o.history_dir = v;
       return !v.empty();
     }},
    {"--shard", "K/N with K from 1 to N",
     [](const std::string& v, options& o) {
       // The count is read first because it is the upper limit for the index: 3/4 is taken, 5/4 is
       // not. The split is at the first slash, so 1/2/3 fails on the count "2/3", and /4 fails on
       // its empty index.
       size_t slash = v.find('/');
       return slash != std::string::npos &&
              parse_count(v.substr(slash + 1), 1, 100000, o.shard_count) &&
              parse_count(v.substr(0, slash), 1, o.shard_count, o.shard_index);
     }},
    {"--shard-count", "a number from 1 to 100000",
     [](const std::string& v, options& o) {
       return parse_count(v, 1, 100000, o.shard_count_option);
     }},
    {"--costs", "a report",
     [](const std::string& v, options& o) {
       o.costs_path = v;
       return !v.empty();
     }},
    {"--skip-tag", "TAG=REASON",
     [](const std::string& v, options& o) {
       // Only the first '=' splits: slow=a=b gives the tag slow and the reason a=b. The tag may
       // not be empty; the reason may.
       size_t eq = v.find('=');
       if (eq == std::string::npos || eq == 0) return false;
       o.skipped_tags.emplace_back(v.substr(0, eq), v.substr(eq + 1));
       return true;
     }},
    {"--jobs", "a number from 1 to 4096",
     [](const std::string& v, options& o) { return parse_count(v, 1, 4096, o.jobs); }},
    {"--timeout-scale", "a positive number",
     [](const std::string& v, options& o) { return parse_positive(v, o.timeout_scale); }},
    {"--repeat", "a number from 1 to 1000",
     [](const std::string& v, options& o) { return parse_count(v, 1, 1000, o.repeat); }},
    {"--retries", "a number from 0 to 100",
     [](const std::string& v, options& o) { return parse_count(v, 0, 100, o.retries); }},
};

// Takes argv[i] (and its value, moving i past it); false with `error`.
bool take_option(int argc, char** argv, int& i, options& o, std::string& error) {
  const std::string a = argv[i];
  // Names are compared whole, so --json=FILE is an unknown option; the value has to be the next
  // argument.
  for (const auto& s : switches)
    if (a == s.name) {
      o.*s.flag = true;
      return true;
    }
  for (const auto& v : valued) {
    if (a != v.name) continue;
    if (i + 1 >= argc) {
      error = a + " needs a value";
      return false;
    }
    // The next argument is the value whatever it looks like: in --json --strict the file is named
    // --strict and the switch is not set. Moving i here also moves the loop of parse_options.
    const std::string value = argv[++i];
    if (v.take(value, o)) return true;
    error = a + " takes ";
    error += v.takes;
    error += ", not '" + value + "'";
    return false;
  }
  error = "unknown option " + a;
  return false;
}

}  // namespace

bool parse_options(int argc, char** argv, options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--") {
      // Everything after -- belongs to the wrapper unread, including words that look like options,
      // so the walk ends here.
      o.wrapper.assign(argv + i + 1, argv + argc);
      if (o.wrapper.empty()) {
        error = "-- needs a wrapper command after it";
        return false;
      }
      break;
    }
    // An empty argument counts as a case file. A lone "-" goes to take_option, which does not know
    // it.
    if (a.empty() || a[0] != '-') {
      o.case_files.push_back(a);
    } else if (!take_option(argc, argv, i, o, error)) {
      return false;
    }
  }
  // Both ways of giving the count may be used together if they agree: --shard 2/4 with
  // --shard-count 4 passes, with --shard-count 5 it is refused. Without --shard the index is 0 and
  // there is nothing to compare.
  if (o.shard_index > 0 && o.shard_count_option > 0 && o.shard_count_option != o.shard_count) {
    error = "--shard " + std::to_string(o.shard_index) + "/" + std::to_string(o.shard_count) +
            " is one of " + std::to_string(o.shard_count) + " shards, --shard-count says " +
            std::to_string(o.shard_count_option);
    return false;
  }
  if (o.compare_native && o.wrapper.empty()) {
    error = "--compare-native needs a wrapper (-- WRAPPER)";
    return false;
  }
  return true;
}

bool selected(const std::string& name, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  // A filter with *, ? or [ has to match the whole name; any other is looked for anywhere in it.
  // For the name aes_cbc the filters cbc and *cbc select it, but cb? does not.
  return std::ranges::any_of(filters, [&](const std::string& f) {
    bool glob = f.find_first_of("*?[") != std::string::npos;
    return glob ? fnmatch(f.c_str(), name.c_str(), 0) == 0 : name.find(f) != std::string::npos;
  });
}

std::string not_selected_because(const std::string& name, const std::vector<std::string>& tags,
                                 const options& o) {
  // The first reason found is the one given, so a row that fails both --filter and --exclude is
  // reported under --filter.
  if (!selected(name, o.filters)) return "not selected by --filter";
  if (!o.tags.empty() &&
      std::find_first_of(tags.begin(), tags.end(), o.tags.begin(), o.tags.end()) == tags.end())
    return "not selected by --tag";
  // Each pattern goes in as a list of one, which gives --exclude the same matching as --filter.
  // The whole list would not do: when empty it selects every name.
  for (const auto& e : o.excludes)
    if (selected(name, {e})) return "excluded by --exclude '" + e + "'";
  return "";
}

std::string selection_shown(const options& o) {
  std::string shown;
  // The groups come in this fixed order, not in the order of the command line.
  for (const auto& [flag, values] :
       {std::pair{"--filter", &o.filters}, {"--tag", &o.tags}, {"--exclude", &o.excludes}})
    for (const auto& v : *values)
      shown += std::string(shown.empty() ? "" : " ") + flag + " '" + v + "'";
  return shown;
}
