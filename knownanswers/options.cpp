/*
 * Turns the runner's command line into an options struct in one pass from left to right, and
 * decides whether a case name matches the filters collected there. Numeric values go through two
 * strict parsers that write their result only on success. Parsing stops at the first fault with
 * `error` set, and the struct may by then be partly filled.
 */
#include "options.h"

#include <cerrno>
#include <cmath>
#include <cstdlib>
#include <fnmatch.h>

// The text lives in usage.txt, which scripts/known-answers also prints
// without a build.
const char usage_text[] =
#include "usage_text.inc"
    ;

namespace {

bool parse_count(const std::string& s, int low, int high, int& value) {
  if (s.empty()) return false;
  char* end = nullptr;
  // strtol sets errno on overflow but never clears it, so an old value would reject a good number.
  errno = 0;
  long v = std::strtol(s.c_str(), &end, 10);
  if (errno != 0 || *end != '\0' || v < low || v > high) return false;
  value = static_cast<int>(v);
  return true;
}

bool parse_positive(const std::string& s, double& value) {
  if (s.empty()) return false;
  char* end = nullptr;
  double v = std::strtod(s.c_str(), &end);
  // The finite test is needed for "nan", which is not <= 0, and for "inf" or a number too large
  // for a double.
  if (*end != '\0' || !std::isfinite(v) || v <= 0) return false;
  value = v;
  return true;
}

}  // namespace

bool parse_options(int argc, char** argv, options& o, std::string& error) {
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    std::string v;
    // Moves `i` past the value, so the loop does not read it as an option. The next argument is
    // taken even if it starts with a dash.
    auto value = [&]() {
      if (i + 1 >= argc) {
        error = a + " needs a value";
        return false;
      }
      v = argv[++i];
      return true;
    };
    // Quotes `v`, so it is called only after value() has filled it.
    auto bad_value = [&](const char* what) {
      error = a + " takes " + what + ", not '" + v + "'";
      return false;
    };
    // Everything after -- belongs to the wrapper, including words that look like the runner's own
    // options.
    if (a == "--") {
      o.wrapper.assign(argv + i + 1, argv + argc);
      if (o.wrapper.empty()) {
        error = "-- needs a wrapper command after it";
        return false;
      }
      break;
    } else if (a == "--help" || a == "-h") {
      o.help = true;
    } else if (a == "--bin-dir") {
      if (!value()) return false;
      o.bin_dir = v;
    } else if (a == "--json") {
      if (!value()) return false;
      o.json_path = v;
    } else if (a == "--junit") {
      if (!value()) return false;
      o.junit_path = v;
    } else if (a == "--filter") {
      if (!value()) return false;
      // An empty pattern would be found in every name and so select everything.
      if (v.empty()) return bad_value("a non-empty pattern");
      o.filters.push_back(v);
    } else if (a == "--skip-tag") {
      if (!value()) return false;
      // Splits at the first '=': "a=b=c" gives tag "a" and reason "b=c". The reason may be empty,
      // the tag may not.
      size_t eq = v.find('=');
      if (eq == std::string::npos || eq == 0) return bad_value("TAG=REASON");
      o.skipped_tags.emplace_back(v.substr(0, eq), v.substr(eq + 1));
    } else if (a == "--heavy") {
      o.heavy = true;
    } else if (a == "--jobs") {
      if (!value()) return false;
      if (!parse_count(v, 1, 4096, o.jobs)) return bad_value("a number from 1 to 4096");
    } else if (a == "--timeout-scale") {
      if (!value()) return false;
      if (!parse_positive(v, o.timeout_scale)) return bad_value("a positive number");
    } else if (a == "--ignore-stderr") {
      o.ignore_stderr = true;
    } else if (a == "--compare-native") {
      o.compare_native = true;
    } else if (a == "--repeat") {
      if (!value()) return false;
      if (!parse_count(v, 1, 1000, o.repeat)) return bad_value("a number from 1 to 1000");
    } else if (a == "--verbose") {
      o.verbose = true;
    } else if (a == "--strict") {
      o.strict = true;
    } else if (!a.empty() && a[0] == '-') {
      error = "unknown option " + a;
      return false;
    } else {
      o.case_files.push_back(a);
    }
  }
  // Checked after the loop because the wrapper comes last on the command line.
  if (o.compare_native && o.wrapper.empty()) {
    error = "--compare-native needs a wrapper (-- WRAPPER)";
    return false;
  }
  return true;
}

bool selected(const std::string& name, const std::vector<std::string>& filters) {
  if (filters.empty()) return true;
  for (const auto& f : filters) {
    // A glob must match the whole name, a plain filter any part of it: "fp" selects
    // "machine-fp-control", "fp*" does not.
    bool glob = f.find_first_of("*?[") != std::string::npos;
    if (glob ? fnmatch(f.c_str(), name.c_str(), 0) == 0 : name.find(f) != std::string::npos)
      return true;
  }
  return false;
}
