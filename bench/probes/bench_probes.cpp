// bench-probes [--runs N] [--json FILE] [--bin-dir DIR | LOOP10M LOOP20M]
//
// Times whole runs of getuidloop10m and getuidloop20m, interleaved (the
// order alternates from run to run), and takes the per-call cost of getuid
// as the difference of the two run times divided by the 10,000,000 calls
// that the larger build makes in addition. Start-up and exit cost the same
// in both builds and cancel out.
#include <stdio.h>
#include <stdlib.h>
#include <sys/wait.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "bench_options.h"
#include "benchmark_figures.h"
#include "process.h"

namespace {

constexpr double extra_calls = 10000000.0;  // getuidloop20m minus getuidloop10m
// A run is a second or two; one that takes this long is no figure.
constexpr double run_time_limit_seconds = 300;

const char* const program = "bench-probes";
const char* const usage = "bench-probes [--runs N] [--json FILE] [--bin-dir DIR | LOOP10M LOOP20M]";

struct probe_paths {
  std::string loop10m;
  std::string loop20m;
};

probe_paths probes_of(const bench_options& chosen) {
  probe_paths paths;
  const auto bin_dir = chosen.values.find("--bin-dir");
  if (chosen.operands.size() == 2 && bin_dir == chosen.values.end()) {
    paths.loop10m = chosen.operands[0];
    paths.loop20m = chosen.operands[1];
  } else if (chosen.operands.empty()) {
    const std::string dir = bin_dir == chosen.values.end() ? DEFAULT_BIN_DIR : bin_dir->second;
    paths.loop10m = dir + "/getuidloop10m";
    paths.loop20m = dir + "/getuidloop20m";
  } else {
    bench_usage_error(program, usage, "give both probe paths or none");
  }
  for (const std::string* path : {&paths.loop10m, &paths.loop20m})
    if (access(path->c_str(), X_OK) != 0)
      bench_usage_error(program, usage, *path + " is not an executable file");
  return paths;
}

// Wall time of one whole run in nanoseconds, from the start of the process
// to its end, through the runner's own child-process runner: the probe
// dies with the benchmark, and its time is bounded.
double timed_run(const std::string& path) {
  const process_result run = run_process({path}, "", run_time_limit_seconds);
  if (!run.started) {
    fprintf(stderr, "%s: cannot start %s: %s\n", program, path.c_str(), run.start_error.c_str());
    exit(1);
  }
  if (run.timed_out || !WIFEXITED(run.wait_status) || WEXITSTATUS(run.wait_status) != 0) {
    fprintf(stderr, "%s: %s did not end with status 0\n", program, path.c_str());
    exit(1);
  }
  return run.wall_seconds * 1e9;
}

}  // namespace

int main(int argc, char** argv) {
  bench_options chosen = parse_bench_options(argc, argv, program, usage, {"--bin-dir"});
  const probe_paths paths = probes_of(chosen);
  std::vector<double> ms10m, ms20m, ns_per_call;
  for (int run = 0; run < chosen.runs; ++run) {
    double t10m, t20m;
    if (run % 2 == 0) {
      t10m = timed_run(paths.loop10m);
      t20m = timed_run(paths.loop20m);
    } else {
      t20m = timed_run(paths.loop20m);
      t10m = timed_run(paths.loop10m);
    }
    ms10m.push_back(t10m / 1e6);
    ms20m.push_back(t20m / 1e6);
    ns_per_call.push_back((t20m - t10m) / extra_calls);
  }
  bench_report report;
  report.benchmark = "probes";
  report.runs = chosen.runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  report.notes.push_back("whole runs of the two getuid probes, interleaved");
  report.add("getuid call, (20m - 10m) / 10M", "ns/call", ns_per_call);
  report.add("getuidloop10m, whole run", "ms", ms10m);
  report.add("getuidloop20m, whole run", "ms", ms20m);
  report.print_table();
  return report.finish(program, chosen.json_path) ? 0 : 1;
}
