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
#include <sys/mman.h>
#include <ucontext.h>

#include "address.h"
#include "case_report.h"
#include "fill.h"
#include "group_process.h"
#include "groups.h"
#include "image.h"
#include "library_file.h"
#include "load.h"
#include "location.h"

namespace {

const uint64_t default_seed = 20260101;
const unsigned default_cases = 100000;
const unsigned max_cases = 10000000;
const unsigned default_max_failures = 5;
const double default_case_seconds = 5;

// The groups, in the order they run. The image group reads the file; the
// load group loads it and calls `main`; the stub groups run cases on an
// environment of their own.
void image_body(const struct group_entry& g);
void load_body(const struct group_entry& g);
void stub_group_body(const struct group_entry& g);
void random_cases(environment& env);

struct group_entry {
  const char* name;
  void (*body)(const group_entry&);
  void (*cases)(environment&);  // a stub group's cases
  bool needs_landings;          // a stub group that judges landings
};

const group_entry groups[] = {
    {"image", image_body, nullptr, false},
    {"load", load_body, nullptr, false},
    {"outcome", stub_group_body, run_outcome_group, true},
    {"edge", stub_group_body, run_edge_group, true},
    {"invalid", stub_group_body, run_invalid_group, false},
    {"fill", stub_group_body, run_fill_steps, false},
    {"random", stub_group_body, random_cases, true},
};
const int group_count = sizeof groups / sizeof groups[0];
const group_entry& load_group = groups[1];
const group_entry& random_group = groups[group_count - 1];

const char usage_head[] =
    "usage: jumpgate-check [OPTION]... PATH_TO_LIBJUMPGATE_SO\n"
    "Checks a build of libjumpgate.so: the image rules from the file, then the\n"
    "stubs at run time, each group in a process of its own.\n"
    "\n"
    "  --group NAME          run only this group (repeatable):";
const char usage_tail[] =
    "  --seed N              seed of the random group (default 20260101)\n"
    "  --cases N             cases of the random group, 0 to 10000000 (default 100000;\n"
    "                        0: the random group is not run)\n"
    "  --max-failures N      FAIL lines shown per group (default 5); the rest are counted\n"
    "  --case-time-limit S   seconds one case may take (default 5); a group that\n"
    "                        makes no progress for twice that and 2 s more is killed\n"
    "  --help                this text\n"
    "\n"
    "Exit status: 0 every case ran and passed, 1 a case failed or the report could\n"
    "not be written, 3 none failed but some could not run here, 2 bad command line.\n";

void print_usage(FILE* to) {
  fputs(usage_head, to);
  for (int g = 0; g < group_count; ++g)
    fprintf(to, "%s%s", g % 4 == 0 ? "\n                        " : " ", groups[g].name);
  fprintf(to, "\n%s", usage_tail);
}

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

bool is(const char* a, const char* b) {
  return strcmp(a, b) == 0;
}

int bad_usage(const char* why, const char* what) {
  fprintf(stderr, "jumpgate-check: %s%s\n", why, what);
  print_usage(stderr);
  return 2;
}

// Returns -1 when the command line is good, else the exit status.
int parse(int argc, char** argv, options& o) {
  for (int i = 1; i < argc; ++i) {
    const char* a = argv[i];
    if (is(a, "--help")) {
      print_usage(stdout);
      return 0;
    }
    bool takes_value = is(a, "--seed") || is(a, "--cases") || is(a, "--max-failures") ||
                       is(a, "--case-time-limit") || is(a, "--group");
    if (takes_value && i + 1 >= argc) return bad_usage("missing value for ", a);
    uint64_t v = 0;
    if (is(a, "--seed")) {
      if (!parse_unsigned(argv[++i], UINT64_MAX, v))
        return bad_usage("--seed takes an unsigned number, not ", argv[i]);
      o.seed = v;
    } else if (is(a, "--cases")) {
      if (!parse_unsigned(argv[++i], max_cases, v))
        return bad_usage("--cases takes a number from 0 to 10000000, not ", argv[i]);
      o.cases = (unsigned)v;
    } else if (is(a, "--max-failures")) {
      if (!parse_unsigned(argv[++i], 1000000, v))
        return bad_usage("--max-failures takes a number from 0 to 1000000, not ", argv[i]);
      o.max_failures = (unsigned)v;
    } else if (is(a, "--case-time-limit")) {
      if (!parse_seconds(argv[++i], o.case_seconds))
        return bad_usage("--case-time-limit takes seconds from 0.1 to 3600, not ", argv[i]);
    } else if (is(a, "--group")) {
      const char* name = argv[++i];
      int g = 0;
      while (g < group_count && !is(groups[g].name, name))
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

const options* settings;

// Every byte of the table and the arena is back to zero after a group: the
// stubs wrote nothing there, not even outside the entries a case used.
void check_untouched(const environment& env, const char* group) {
  plan_cases(1);
  const uint32_t* table = at_address<const uint32_t>(JUMPGATE_TABLE_ADDR);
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

void image_body(const group_entry& /*group*/) {
  if (library_refusal()[0])
    case_failed("image/elf", "%s", library_refusal());
  else
    check_image(library_open_path());
}

void load_body(const group_entry& /*group*/) {
  run_load_group(settings->case_seconds);
}

void random_cases(environment& env) {
  run_random_group(env, settings->seed, settings->cases);
}

// A stub group: its own load and environment, then its cases.
void stub_group_body(const group_entry& g) {
  static environment env;
  line_buffer why;
  switch (environment_init(env, settings->case_seconds, g.needs_landings, why)) {
    case environment_failed:
      case_failed(g.name, "%s", why.text);
      return;
    case environment_cannot_run:
      cases_not_run(1, g.name, "%s; the group cannot run here", why.text);
      return;
    case environment_ready:
      break;
  }
  g.cases(env);
  check_untouched(env, g.name);
}

void run_group_body(void* context) {
  const group_entry& g = *static_cast<const group_entry*>(context);
  g.body(g);
}

struct group_counts {
  int passed, failed, not_run;
};

// Runs group G, or says why it cannot run; its counts are left in
// report_record().
void run_group(const group_entry& g, const char* not_loaded, double stall_seconds) {
  if (g.cases && not_loaded)
    cases_not_run(1, g.name, "%s", not_loaded);
  else if (&g == &random_group && settings->cases == 0)
    cases_not_run(1, g.name, "--cases 0 asks for no case");
  else
    run_in_child(g.name, run_group_body, const_cast<group_entry*>(&g), stall_seconds);
}

void print_table(const group_counts* counts, const bool* ran) {
  group_counts total = {};
  printf("%-8s %8s %7s %8s\n", "group", "passed", "failed", "not run");
  for (int g = 0; g < group_count; ++g) {
    if (!ran[g]) continue;
    const group_counts& c = counts[g];
    printf("%-8s %8d %7d %8d", groups[g].name, c.passed, c.failed, c.not_run);
    if (&groups[g] == &random_group)
      printf("  seed %llu, %u cases", (unsigned long long)settings->seed, settings->cases);
    printf("\n");
    total.passed += c.passed;
    total.failed += c.failed;
    total.not_run += c.not_run;
  }
  printf("%d passed, %d failed", total.passed, total.failed);
  if (total.not_run) printf(", %d not run", total.not_run);
  printf("\n");
}

int exit_status(const group_counts* counts, const bool* ran) {
  bool failed = false, not_run = false;
  for (int g = 0; g < group_count; ++g) {
    failed = failed || (ran[g] && counts[g].failed);
    not_run = not_run || (ran[g] && counts[g].not_run);
  }
  return failed ? 1 : not_run ? 3 : 0;
}

}  // namespace

static int check(int argc, char** argv) {
  static options o;
  int status = parse(argc, argv, o);
  if (status >= 0) return status;
  if (!report_output_open()) return 1;
  settings = &o;
  report_init(o.max_failures);
  if (library_open(o.library)) checked_library().load(library_shown_path(), library_open_path());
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
    run_group(groups[g], not_loaded, stall_seconds);
    if (r.lines > r.shown) printf("… and %u more in this group\n", r.lines - r.shown);
    counts[g] = {r.passed, r.failed, r.not_run};
    // the stub groups load the library as the load group's first case did
    if (&groups[g] == &load_group && !r.passed)
      not_loaded = r.failed ? "the library did not load" : "the load group did not run";
  }
  print_table(counts, ran);
  status = exit_status(counts, ran);
  return report_written() ? status : 1;
}

namespace {

// The checker's own work runs on a stack of its own too, mapped here, so
// that a small stack limit (ulimit -s) cannot end the checker itself: a
// mapping is not bound by that limit, the main thread's stack is.
struct check_call {
  int argc;
  char** argv;
  int status;
};
check_call the_call;

void run_check() {
  the_call.status = check(the_call.argc, the_call.argv);
}

}  // namespace

int main(int argc, char** argv) {
  const size_t stack_bytes = 8u << 20;
  static ucontext_t on_stack, back;
  the_call = {argc, argv, 0};
  void* stack = mmap(nullptr, stack_bytes, PROT_READ | PROT_WRITE,
                     MAP_PRIVATE | MAP_ANONYMOUS | MAP_STACK, -1, 0);
  if (stack == MAP_FAILED || getcontext(&on_stack) != 0) return check(argc, argv);
  on_stack.uc_stack.ss_sp = stack;
  on_stack.uc_stack.ss_size = stack_bytes;
  on_stack.uc_link = &back;
  makecontext(&on_stack, run_check, 0);
  swapcontext(&back, &on_stack);
  return the_call.status;
}
