// known-answers: runs the known-answer table, natively or under a wrapper;
// its subcommands read the reports of earlier runs.
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <sys/resource.h>
#include <string>

#include "compare.h"
#include "diverge_command.h"
#include "expect_command.h"
#include "localise.h"
#include "merge.h"
#include "options.h"
#include "refusal.h"
#include "report_page.h"
#include "table_run.h"

namespace {

int bad_usage(const std::string& error) {
  std::fprintf(stderr, "known-answers: %s\n%s", error.c_str(), usage_text);
  return 2;
}

const refusal refuse{"known-answers"};

// Descriptors 0 to 2 open, so that pipes never take their numbers.
void keep_standard_descriptors() {
  for (int fd = 0; fd < 3; ++fd)
    if (fcntl(fd, F_GETFD) < 0) open("/dev/null", fd == 0 ? O_RDONLY : O_WRONLY);
}

// The runner, its process launcher and a starting case's keeper hold their
// pipes at once: below this many descriptors a case could not start.
constexpr rlim_t fewest_descriptors = 32;

bool enough_descriptors(std::string& error) {
  rlimit files;
  if (getrlimit(RLIMIT_NOFILE, &files) != 0 || files.rlim_cur == RLIM_INFINITY ||
      files.rlim_cur >= fewest_descriptors)
    return true;
  error = "a limit of " + std::to_string(files.rlim_cur) +
          " open files (ulimit -n) is too few to run a case: the runner needs " +
          std::to_string(fewest_descriptors);
  return false;
}

int run_table(options& o) {
  if (int status = settle_inputs(o)) return status;
  table_run run(o);
  std::string error;
  if (!load_table(run, error) || !plan_rows(run, error)) return refuse(error);
  watch_stop_signals(run);
  try_capabilities(run);
  run_rows(run);
  localise_failures(run);
  report_run(run);
  return run_status(run);
}

// `args` are the subcommand's own arguments.
int compare_command(int count, char** args) {
  std::string old_path, new_path, error;
  compare_options c;
  if (!parse_compare_options(count, args, old_path, new_path, c, error)) return bad_usage(error);
  return compare_reports(old_path, new_path, c, stdout);
}

struct subcommand {
  const char* name;
  int (*run)(int count, char** args);
};

const subcommand subcommands[] = {
    {"compare", compare_command}, {"diverge", diverge_command}, {"expect", expect_command},
    {"merge", merge_command},     {"report", report_command},
};

}  // namespace

int main(int argc, char** argv) {
  keep_standard_descriptors();
  if (argc >= 2)
    for (const auto& s : subcommands)
      if (std::strcmp(argv[1], s.name) == 0) return s.run(argc - 2, argv + 2);
  options o;
  std::string error;
  if (!parse_options(argc, argv, o, error)) return bad_usage(error);
  if (o.help) {
    std::fputs(usage_text, stdout);
    std::fputs(diverge_available()
                   ? "\nknown-answers diverge --help: the lockstep run that finds the first "
                     "instruction a tool got wrong.\n"
                   : "\nknown-answers diverge is not in this build: it was built without Zydis, "
                     "the disassembler it needs.\n",
               stdout);
    return 0;
  }
  if (!enough_descriptors(error) || !start_process_launcher(error)) return refuse(error);
  return run_table(o);
}
