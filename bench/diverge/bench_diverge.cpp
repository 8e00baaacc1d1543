// bench-diverge: how fast known-answers diverge steps, against the rate at
// which the subject's stub alone steps and gives its registers (diverge
// --solo subject): lockstep's goal is to come near that rate, as the native
// reference, traced by the runner, steps many times faster.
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
#include "scratch_folder.h"

namespace {

const char* const program = "bench-diverge";
const char* const usage =
    "bench-diverge [--runs N] [--json FILE] [--runner FILE] [--bin-dir DIR] [--compat-bin-dir DIR]";

struct contender {
  std::string name;
  std::vector<std::string> args;     // diverge's arguments before --run
  std::vector<std::string> program;  // the program, and its arguments
  std::string bin_dir;               // the folder of the program
  std::string tool;                  // after --
  std::vector<double> ms;            // from main to the end of stepping, each run
};

// Runs the diverge command; milliseconds from main to the end of stepping,
// or a negative number when it did not run to its end or its step bound.
double run_once(const std::string& runner, const contender& c, const std::string& json_path) {
  std::vector<std::string> argv = {runner, "diverge", "--json", json_path};
  argv.insert(argv.end(), c.args.begin(), c.args.end());
  argv.insert(argv.end(), {"--run", c.bin_dir + "/" + c.program[0]});
  argv.insert(argv.end(), c.program.begin() + 1, c.program.end());
  argv.emplace_back("--");
  for (size_t at = 0, next; at < c.tool.size(); at = next + 1) {
    next = c.tool.find(' ', at);
    if (next == std::string::npos) next = c.tool.size();
    argv.push_back(c.tool.substr(at, next - at));
  }
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
  args.push_back(nullptr);
  pid_t pid = fork();
  if (pid == 0) {
    if (!freopen("/dev/null", "w", stdout)) _exit(127);
    execv(args[0], args.data());
    _exit(127);
  }
  // 0: no divergence to the end; 3: none in the first N steps, which is
  // where a bounded workload ends.
  int status = 0;
  if (pid < 0 || waitpid(pid, &status, 0) != pid || !WIFEXITED(status) ||
      (WEXITSTATUS(status) != 0 && WEXITSTATUS(status) != 3))
    return -1;
  std::ifstream in(json_path);
  nlohmann::json j = nlohmann::json::parse(in, nullptr, false);
  if (j.is_discarded() || !j.contains("steps") || j["steps"].get<double>() <= 0) return -1;
  return 1e3 * j["stepping_seconds"].get<double>();
}

}  // namespace

int main(int argc, char** argv) {
  const bench_options chosen = parse_bench_options(argc, argv, program, usage,
                                                   {"--runner", "--bin-dir", "--compat-bin-dir"});
  if (!chosen.operands.empty()) bench_usage_error(program, usage, "no operands are taken");
  auto value = [&](const char* name, const char* fallback) {
    auto it = chosen.values.find(name);
    return it == chosen.values.end() ? std::string(fallback) : it->second;
  };
  const std::string runner = value("--runner", KNOWN_ANSWERS_RUNNER);
  const std::string bin_dir = value("--bin-dir", SUITE_BIN_DIR);
  // valgrind has no AVX: orbitsim-bits under it is the compat build's.
  const std::string compat_bin_dir = value("--compat-bin-dir", SUITE_COMPAT_BIN_DIR);
  const scratch_folder folder("bench-diverge", false);
  if (folder.path().empty()) {
    std::fprintf(stderr, "bench-diverge: cannot make a folder in %s\n", temporary_base().c_str());
    return 1;
  }
  const std::string json_path = folder.path() + "/result.json";

  // hellomalloc from main to exit: libc's start, a system call and exit,
  // which lockstep partly steps over in units and through unchecked code;
  // and orbitsim-bits' first 20,000 steps, arithmetic one instruction at a
  // time, where stepping is all it does. Each figure is the time from main
  // to the end of stepping, the same work alone and in lockstep.
  const std::vector<std::string> hellomalloc = {"hellomalloc"};
  const std::vector<std::string> orbitsim = {"orbitsim-bits", "50"};
  const std::vector<std::string> bounded = {"--max-steps", "20000"};
  auto with = [](std::vector<std::string> a, const std::vector<std::string>& b) {
    a.insert(a.end(), b.begin(), b.end());
    return a;
  };
  const std::string qemu = "qemu-i386", valgrind = "valgrind -q --tool=none";
  struct workload {
    std::string title;
    std::vector<std::string> program, bound;
    std::string valgrind_bin_dir;
  };
  const workload workloads[] = {
      {"hellomalloc", hellomalloc, {}, bin_dir},
      {"orbitsim-bits 50, 20,000 steps", orbitsim, bounded, compat_bin_dir}};
  std::vector<contender> all;
  // Per workload: the reference alone, then each tool alone and in lockstep.
  for (const workload& w : workloads) {
    auto add = [&](const std::string& what, const std::vector<std::string>& args,
                   const std::string& dir, const std::string& tool) {
      all.push_back({w.title + ": " + what, with(args, w.bound), w.program, dir, tool, {}});
    };
    add("ptrace alone", {"--solo", "reference"}, bin_dir, qemu);
    add("qemu-i386 alone", {"--solo", "subject"}, bin_dir, qemu);
    add("lockstep + qemu-i386", {}, bin_dir, qemu);
    add("valgrind alone", {"--solo", "subject"}, w.valgrind_bin_dir, valgrind);
    add("lockstep + valgrind", {}, w.valgrind_bin_dir, valgrind);
  }
  bool all_ran = true;
  for (int r = 0; r < chosen.runs; ++r)
    for (auto& c : all) {
      double ms = run_once(runner, c, json_path);
      if (ms < 0) {
        std::fprintf(stderr, "bench-diverge: %s did not run to the end\n", c.name.c_str());
        all_ran = false;
        ms = 0;
      }
      c.ms.push_back(ms);
    }

  bench_report report;
  report.benchmark = "diverge";
  report.runs = chosen.runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  report.notes.push_back(
      "milliseconds from main to the end of stepping, registers read at every step (and in "
      "lockstep the memory each instruction wrote compared); a lockstep row's ratio is the share "
      "of its subject stub's own rate (the row above it) that lockstep reaches");
  for (size_t i = 0; i < all.size(); ++i) {
    const bool lockstep = i % 5 == 2 || i % 5 == 4;
    report.add(all[i].name, "ms", all[i].ms, lockstep ? all[i - 1].name : "");
  }
  report.print_table();
  if (!report.finish(program, chosen.json_path)) return 1;
  return all_ran ? 0 : 1;
}
