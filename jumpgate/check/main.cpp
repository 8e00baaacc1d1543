// jumpgate-check: conformance checker for any build of libjumpgate.so.
//
// Runs each group of cases in a child process of its own, prints the
// failing cases of each group (a few, then how many more), one line per
// group and the closing line "N passed, M failed" (", K not run" when some
// cases could not run here). Exit status 0 when every case ran and passed,
// 1 when one failed, 3 when none failed but some did not run, 2 on a bad
// command line.
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "fill.h"
#include "group_process.h"
#include "groups.h"
#include "image.h"
#include "load.h"
#include "location.h"
#include "report.h"

namespace {

const uint64_t default_seed = 20260101;
const unsigned default_cases = 100000;
const unsigned max_cases = 10000000;
const unsigned default_max_failures = 5;
const double default_case_seconds = 5;

const char usage_text[] =
    "usage: jumpgate-check [OPTION]... PATH_TO_LIBJUMPGATE_SO\n"
    "Checks a build of libjumpgate.so: the image rules from the file, then the\n"
    "stubs at run time, each group in a process of its own.\n"
    "\n"
    "  --group NAME          run only this group (repeatable): image, load,\n"
    "                        outcome, edge, invalid, fill, random\n"
    "  --seed N              seed of the random group (default 20260101)\n"
    "  --cases N             cases of the random group, 0 to 10000000 (default 100000)\n"
    "  --max-failures N      FAIL lines shown per group (default 5); the rest are counted\n"
    "  --case-time-limit S   seconds one case may take (default 5); a group that\n"
    "                        makes no progress for twice that and 2 s more is killed\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 every case ran and passed, 1 a case failed, 3 none failed but\n"
    "some could not run here, 2 bad command line.\n";

struct options {
  const char* library = nullptr;
  uint64_t seed = default_seed;
  unsigned cases = default_cases;
  unsigned max_failures = default_max_failures;
  double case_seconds = default_case_seconds;
  unsigned groups = 0;  // bit per group; 0: all
};

// Digits only (decimal, or hexadecimal after 0x): no sign, no blanks.
bool parse_unsigned(const char* text, uint64_t limit, uint64_t& value) {
  if (!(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = strtoull(text, &end, 0);
  if (errno || *end || v > limit) return false;
  value = v;
  return true;
}

bool parse_seconds(const char* text, double& value) {
  if (!(text[0] >= '0' && text[0] <= '9')) return false;
  char* end = nullptr;
  double v = strtod(text, &end);
  if (*end || !(v >= 0.1 && v <= 3600)) return false;
  value = v;
  return true;
}

// The groups, in the order they run.
enum group_id {
  group_image,
  group_load,
  group_outcome,
  group_edge,
  group_invalid,
  group_fill,
  group_random,
  group_count
};
const char* const group_names[group_count] = {"image",   "load", "outcome", "edge",
                                              "invalid", "fill", "random"};

int bad_usage(const char* why, const char* what) {
  fprintf(stderr, "jumpgate-check: %s%s\n%s", why, what, usage_text);
  return 2;
}

// Returns -1 when the command line is good, else the exit status.
int parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (!strcmp(a, "--help")) {
      fputs(usage_text, stdout);
      return 0;
    }
    bool takes_value = !strcmp(a, "--seed") || !strcmp(a, "--cases") ||
                       !strcmp(a, "--max-failures") || !strcmp(a, "--case-time-limit") ||
                       !strcmp(a, "--group");
    if (takes_value && i + 1 >= argc) return bad_usage("missing value for ", a);
    uint64_t v = 0;
    if (!strcmp(a, "--seed")) {
      if (!parse_unsigned(argv[++i], UINT64_MAX, v))
        return bad_usage("--seed takes an unsigned number, not ", argv[i]);
      o.seed = v;
    } else if (!strcmp(a, "--cases")) {
      if (!parse_unsigned(argv[++i], max_cases, v))
        return bad_usage("--cases takes a number from 0 to 10000000, not ", argv[i]);
      o.cases = (unsigned)v;
    } else if (!strcmp(a, "--max-failures")) {
      if (!parse_unsigned(argv[++i], 1000000, v))
        return bad_usage("--max-failures takes a number from 0 to 1000000, not ", argv[i]);
      o.max_failures = (unsigned)v;
    } else if (!strcmp(a, "--case-time-limit")) {
      if (!parse_seconds(argv[++i], o.case_seconds))
        return bad_usage("--case-time-limit takes seconds from 0.1 to 3600, not ", argv[i]);
    } else if (!strcmp(a, "--group")) {
      const char* name = argv[++i];
      int g = 0;
      while (g < group_count && strcmp(group_names[g], name))
        ++g;
      if (g == group_count) return bad_usage("no such group: ", name);
      o.groups |= 1u << g;
    } else if (a[0] == '-' && a[1]) {
      return bad_usage("unknown option ", a);
    } else if (o.library) {
      return bad_usage("one library at a time; also given: ", a);
    } else {
      o.library = a;
    }
  }
  if (!o.library) return bad_usage("no library given", "");
  return -1;
}

// The path the loader is given: absolute, so that no search path or
// library of the same name loaded earlier can stand in for the file named.
const char* resolved_path(const char* given) {
  static char path[PATH_MAX];
  if (realpath(given, path)) return path;
  // a file that is not there fails to load; keep a slash so no search happens
  snprintf(path, sizeof path, "%s%s", strchr(given, '/') ? "" : "./", given);
  return path;
}

const options* settings;

// Every byte of the table and the arena is back to zero after a group: the
// stubs wrote nothing there, not even outside the entries a case used.
void check_untouched(const environment& env, const char* group) {
  plan_cases(1);
  const uint32_t* table = reinterpret_cast<const uint32_t*>((uintptr_t)JUMPGATE_TABLE_ADDR);
  char name[96];
  snprintf(name, sizeof name, "%s/memory: table and blocks untouched", group);
  for (uint32_t i = 0; i < JUMPGATE_TABLE_SIZE / 4; ++i)
    if (table[i]) {
      case_failed(name, "table word at %08x is %08x", JUMPGATE_TABLE_ADDR + 4 * i, table[i]);
      return;
    }
  for (uint32_t i = 0; i < env.arena_size; ++i)
    if (env.arena[i]) {
      case_failed(name, "block memory at %p is %02x", (void*)(env.arena + i), env.arena[i]);
      return;
    }
  case_passed();
}

void image_body(void*) {
  check_image(settings->library);
}
void load_body(void*) {
  run_load_group(settings->library);
}

// A stub group: its own load and environment, then its cases.
void stub_group_body(void* context) {
  group_id g = (group_id)(uintptr_t)context;
  const char* name = group_names[g];
  static environment env;
  line_buffer why;
  bool needs_landings = g != group_invalid && g != group_fill;
  switch (environment_init(env, settings->library, settings->case_seconds, needs_landings, why)) {
    case environment_failed:
      case_failed(name, "%s", why.text);
      return;
    case environment_cannot_run:
      cases_not_run(1, name, "%s; the group cannot run here", why.text);
      return;
    case environment_ready:
      break;
  }
  switch (g) {
    case group_outcome:
      run_outcome_group(env);
      break;
    case group_edge:
      run_edge_group(env);
      break;
    case group_invalid:
      run_invalid_group(env);
      break;
    case group_fill:
      run_fill_steps(env);
      break;
    case group_random:
      run_random_group(env, settings->seed, settings->cases);
      break;
    default:
      break;
  }
  check_untouched(env, name);
}

struct group_counts {
  int passed, failed, not_run;
};

}  // namespace

int main(int argc, char** argv) {
  static options o;
  int status = parse(argc, argv, o);
  if (status >= 0) return status;
  o.library = resolved_path(o.library);
  settings = &o;
  report_init(o.max_failures);
  checked_library().load(o.library);
  supervise_signals();
  const double stall_seconds = 2 * o.case_seconds + 2;

  group_counts counts[group_count] = {};
  bool ran[group_count] = {};
  const char* not_loaded = nullptr;  // why the stub groups cannot start
  for (int g = 0; g < group_count; ++g) {
    if (o.groups && !(o.groups & 1u << g)) continue;
    ran[g] = true;
    report_reset();
    group_record& r = report_record();
    if (g > group_load && not_loaded) {
      cases_not_run(1, group_names[g], "%s", not_loaded);
    } else {
      void (*body)(void*) = g == group_image  ? image_body
                            : g == group_load ? load_body
                                              : stub_group_body;
      run_in_child(group_names[g], body, (void*)(uintptr_t)g, stall_seconds);
    }
    if (r.lines > r.shown) printf("… and %u more in this group\n", r.lines - r.shown);
    counts[g] = {r.passed, r.failed, r.not_run};
    if (g == group_load && r.failed)
      not_loaded = "the library did not load";
    else if (g == group_load && r.not_run)
      not_loaded = "the load group did not run";
  }

  group_counts total = {};
  printf("%-8s %8s %7s %8s\n", "group", "passed", "failed", "not run");
  for (int g = 0; g < group_count; ++g) {
    if (!ran[g]) continue;
    const group_counts& c = counts[g];
    printf("%-8s %8d %7d %8d", group_names[g], c.passed, c.failed, c.not_run);
    if (g == group_random) printf("  seed %llu, %u cases", (unsigned long long)o.seed, o.cases);
    printf("\n");
    total.passed += c.passed;
    total.failed += c.failed;
    total.not_run += c.not_run;
  }
  printf("%d passed, %d failed", total.passed, total.failed);
  if (total.not_run) printf(", %d not run", total.not_run);
  printf("\n");
  return total.failed ? 1 : total.not_run ? 3 : 0;
}
