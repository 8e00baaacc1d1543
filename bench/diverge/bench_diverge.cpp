// bench-diverge: how fast known-answers diverge steps, against the rate at
// which each stub alone steps and gives its registers (diverge --solo),
// which bounds it: lockstep waits for the slower side at every step.
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <iterator>
#include <nlohmann/json.hpp>
#include <string>
#include <sys/wait.h>
#include <unistd.h>
#include <vector>

#include "bench_options.h"
#include "benchmark_figures.h"

namespace {

const char* const program = "bench-diverge";
const char* const usage = "bench-diverge [--runs N] [--json FILE] [--runner FILE] [--bin-dir DIR]";

struct contender {
  std::string name;
  std::vector<std::string> args;     // diverge's arguments before --run
  std::vector<std::string> program;  // the program in the build's folder, and its arguments
  std::string tool;                  // after --
  std::vector<double> us_per_step;
};

// Runs the diverge command; microseconds per step from main, or a
// negative number when it did not run to the end.
double run_once(const std::string& runner, const std::string& bin_dir, const contender& c,
                const std::string& json_path) {
  std::vector<std::string> argv = {runner, "diverge", "--json", json_path};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.insert(argv.end(), {"--run", bin_dir + "/" + c.program[0]});
  argv.insert(argv.end(), c.program.begin() + 1, c.program.end());
  argv.emplace_back("--");
  for (size_t at = 0, next; at < c.tool.size(); at = next + 1) {
    next = c.tool.find(' ', at);
    if (next == std::string::npos) next = c.tool.size();
    argv.push_back(c.tool.substr(at, next - at));
  }
  std::vector<char*> args;
  for (auto& a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) || WEXITSTATUS(status) != 0)
    return -1;
  std::ifstream in(json_path);
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.contains("steps") || j["steps"].get<double>() <= 0) return -1;
  return 1e6 * j["stepping_seconds"].get<double>() / j["steps"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  const bench_options chosen =
      parse_bench_options(argc, argv, program, usage, {"--runner", "--bin-dir"});
  if (!chosen.operands.empty()) bench_usage_error(program, usage, "no operands are taken");
  auto value = [&](const char* name, const char* fallback) {
    auto it = chosen.values.find(name);
    return it == chosen.values.end() ? std::string(fallback) : it->second;
  };
  const std::string runner = value("--runner", KNOWN_ANSWERS_RUNNER);
  const std::string bin_dir = value("--bin-dir", SUITE_BIN_DIR);
  char folder[] = "/tmp/bench-diverge-XXXXXX";
  if (!mkdtemp(folder)) {
    std::perror("bench-diverge: mkdtemp");
    return 1;
  }
  const std::string json_path = std::string(folder) + "/result.json";

  // hellomalloc from main to exit: libc's start, a system call and exit, which
  // lockstep steps over in units; and orbitsim-bits' first 20,000 steps,
  // arithmetic one instruction at a time, where stepping is all it does.
  const std::vector<std::string> hellomalloc = {"hellomalloc"};
  const std::vector<std::string> orbitsim = {"orbitsim-bits", "50"};
  const std::vector<std::string> bounded = {"--max-steps", "20000"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  std::vector<contender> all = {
      {"gdbserver alone", {"--solo", "reference"}, hellomalloc, "qemu-i386", {}},
      {"qemu-i386 alone", {"--solo", "subject"}, hellomalloc, "qemu-i386", {}},
      {"lockstep gdbserver + qemu-i386", {}, hellomalloc, "qemu-i386", {}},
      {"valgrind alone", {"--solo", "subject"}, hellomalloc, "valgrind -q --tool=none", {}},
      {"lockstep gdbserver + valgrind", {}, hellomalloc, "valgrind -q --tool=none", {}},
      {"orbitsim-bits: gdbserver alone", with({"--solo", "reference"}, bounded), orbitsim,
       "qemu-i386", {}},
      {"orbitsim-bits: qemu-i386 alone", with({"--solo", "subject"}, bounded), orbitsim,
       "qemu-i386", {}},
      {"orbitsim-bits: lockstep + qemu-i386", bounded, orbitsim, "qemu-i386", {}},
  };
  bool all_ran = true;
  for (int r = 0; r < chosen.runs; ++r)
    for (auto& c : all) {
      double us = run_once(runner, bin_dir, c, json_path);
      if (us < 0) {
        std::fprintf(stderr, "bench-diverge: %s did not run to the end\n", c.name.c_str());
        all_ran = false;
        us = 0;
      }
      c.us_per_step.push_back(us);
    }
  unlink(json_path.c_str());
  rmdir(folder);

  bench_report report;
  report.benchmark = "diverge";
  report.runs = chosen.runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  report.notes.push_back("hellomalloc from main to exit, and orbitsim-bits 50 to its "
                         "20,000th step, registers read at every step; a lockstep row's ratio "
                         "is the share of the slower stub's own rate it reaches");
  // Lockstep waits for both sides: its bound is the slower one alone.
  auto slower = [&](const contender& a, const contender& b) {
    return summarise(a.us_per_step).median >= summarise(b.us_per_step).median ? a.name : b.name;
  };
  const std::string gdbserver_or_qemu = slower(all[0], all[1]);
  const std::string gdbserver_or_valgrind = slower(all[0], all[3]);
  const std::string on_orbitsim = slower(all[5], all[6]);
  report.add(all[0].name, "us/step", all[0].us_per_step);
  report.add(all[1].name, "us/step", all[1].us_per_step);
  report.add(all[2].name, "us/step", all[2].us_per_step, gdbserver_or_qemu);
  report.add(all[3].name, "us/step", all[3].us_per_step);
  report.add(all[4].name, "us/step", all[4].us_per_step, gdbserver_or_valgrind);
  report.add(all[5].name, "us/step", all[5].us_per_step);
  report.add(all[6].name, "us/step", all[6].us_per_step);
  report.add(all[7].name, "us/step", all[7].us_per_step, on_orbitsim);
  report.print_table();
  if (!report.finish(program, chosen.json_path)) return 1;
  return all_ran ? 0 : 1;
}
