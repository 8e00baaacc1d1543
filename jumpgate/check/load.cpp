#include "load.h"

#include "harness.h"
#include "report.h"

void run_load_group(const char* library_path) {
  plan_cases(2);
  static environment env;
  line_buffer why;
  if (!load_library(env, library_path, why)) {
    case_failed("load/the file named is the object loaded", "%s", why.text);
    cases_not_run(1, "load/main returns 0", "the library did not load");
    return;
  }
  case_passed();
  set_stage("calling main");
  int (*fn)(void) = reinterpret_cast<int (*)(void)>((uintptr_t)env.lib.main_fn);
  int result = fn();
  if (result == 0)
    case_passed();
  else
    case_failed("load/main returns 0", "returned %d", result);
}
