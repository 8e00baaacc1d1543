// bench-stackflip [--runs N] [--json FILE]
// The cost per permutation at n = 12 of the deliverable's worker on one
// thread, beside the plain baseline and on four threads, and the peak
// memory of a whole `stackflip 12` above an empty C program's.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "plain_worker.h"
#include "worker.h"

namespace {

constexpr int32_t n = 12;
constexpr int32_t workers = 4;
// Each run covers the first 1/40 of each quarter of 12!: a tenth of the
// whole, spread like the real split.
constexpr int32_t piece_fraction = 40;

struct factorial_table {
  int32_t entry[n + 1];
  factorial_table() {
    entry[0] = 1;
    for (int32_t k = 1; k <= n; ++k) entry[k] = entry[k - 1] * k;
  }
};
const factorial_table factorials;

struct pieces {
  worker_record records[workers];
  pieces() {
    const int32_t quarter = factorials.entry[n] / workers;
    for (int32_t k = 0; k < workers; ++k) {
      std::memset(&records[k], 0, sizeof records[k]);
      records[k].state.factorials = factorials.entry;
      records[k].state.n = n;
      records[k].state.start = k * quarter;
      records[k].state.end = k * quarter + factorials.entry[n] / piece_fraction;
    }
  }
  int64_t permutations() const {
    int64_t total = 0;
    for (const auto &r : records) total += r.state.end - r.state.start;
    return total;
  }
};

struct outcome {
  double ns_per_permutation;
  int32_t checksum;
  int32_t max_flips;
};

double now_ns() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec * 1e9 + t.tv_nsec;
}

template <typename run_all>
outcome timed(run_all run) {
  pieces p;
  const double start = now_ns();
  run(p);
  const double elapsed = now_ns() - start;
  outcome o{elapsed / p.permutations(), 0, 0};
  for (const auto &r : p.records) {
    o.checksum += r.state.checksum;
    o.max_flips = std::max(o.max_flips, r.state.max_flips);
  }
  return o;
}

outcome plain_one_thread() {
  return timed([](pieces &p) {
    for (auto &r : p.records) plain_task_body(&r);
  });
}

outcome deliverable_one_thread() {
  return timed([](pieces &p) {
    for (auto &r : p.records) task_body(&r);
  });
}

outcome deliverable_four_threads() {
  return timed([](pieces &p) {
    for (auto &r : p.records)
      if (pthread_create(&r.thread, nullptr, task_body, &r) != 0) std::exit(1);
    for (auto &r : p.records) pthread_join(r.thread, nullptr);
  });
}

// Peak resident set of a program run to its end, in KiB: its VmHWM, read
// while the program is held at its exit. (The rusage of a finished child
// is no use here: exec carries the spawning process's own peak over into
// the child's, which hides anything smaller than this benchmark.)
double peak_kib(std::vector<std::string> argv) {
  std::vector<char *> args;
  for (auto &a : argv) args.push_back(a.data());
  args.push_back(nullptr);
  const pid_t pid = fork();
  if (pid == 0) {
    const int null = open("/dev/null", O_WRONLY);
    dup2(null, 1);
    ptrace(PTRACE_TRACEME, 0, nullptr, nullptr);
    execv(args[0], args.data());
    _exit(127);
  }
  int status;
  waitpid(pid, &status, 0);  // stopped after the exec
  ptrace(PTRACE_SETOPTIONS, pid, nullptr, reinterpret_cast<void *>(PTRACE_O_TRACEEXIT));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  double kib = -1;
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    int signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64], line[256];
      std::snprintf(path, sizeof path, "/proc/%d/status", pid);
      if (FILE *f = std::fopen(path, "r")) {
        while (std::fgets(line, sizeof line, f))
          if (std::sscanf(line, "VmHWM: %lf", &kib) == 1) break;
        std::fclose(f);
      }
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void *>(static_cast<intptr_t>(signal)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib < 0) {
    std::fprintf(stderr, "bench-stackflip: %s failed\n", args[0]);
    std::exit(1);
  }
  return kib;
}

struct series {
  std::string name, unit, baseline;
  std::vector<double> values = {};
  double median() const {
    std::vector<double> v = values;
    std::sort(v.begin(), v.end());
    return v.size() % 2 ? v[v.size() / 2] : (v[v.size() / 2 - 1] + v[v.size() / 2]) / 2;
  }
  double min() const { return *std::min_element(values.begin(), values.end()); }
  double max() const { return *std::max_element(values.begin(), values.end()); }
};

}  // namespace

int main(int argc, char **argv) {
  int runs = 7;
  const char *json_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (!std::strcmp(argv[i], "--runs") && i + 1 < argc) {
      runs = std::atoi(argv[++i]);
    } else if (!std::strcmp(argv[i], "--json") && i + 1 < argc) {
      json_path = argv[++i];
    } else {
      std::fprintf(stderr, "usage: bench-stackflip [--runs N] [--json FILE]\n");
      return 2;
    }
  }
  if (runs < 1) runs = 1;

  series plain{"worker loop, plain element-by-element, 1 thread", "ns/perm", ""};
  series one{"worker loop, deliverable, 1 thread", "ns/perm", plain.name};
  series four{"worker loop, deliverable, 4 threads", "ns/perm", one.name};
  series speed_up{"speed-up, 1 to 4 threads", "x", ""};
  series peak{"peak memory, stackflip 12", "KiB", ""};
  series floor{"peak memory, empty C program", "KiB", ""};
  series above{"peak memory, stackflip 12 above empty C program", "KiB", ""};

  outcome reference{};
  bool identical = true;
  for (int run = 0; run < runs; ++run) {
    const outcome results[] = {plain_one_thread(), deliverable_one_thread(), deliverable_four_threads()};
    if (run == 0) reference = results[0];
    for (const outcome &o : results)
      identical = identical && o.checksum == reference.checksum && o.max_flips == reference.max_flips;
    plain.values.push_back(results[0].ns_per_permutation);
    one.values.push_back(results[1].ns_per_permutation);
    four.values.push_back(results[2].ns_per_permutation);
    speed_up.values.push_back(results[1].ns_per_permutation / results[2].ns_per_permutation);
    const double program = peak_kib({STACKFLIP_PROGRAM, std::to_string(n)});
    const double empty = peak_kib({EMPTY_PROGRAM});
    peak.values.push_back(program);
    floor.values.push_back(empty);
    above.values.push_back(program - empty);
  }

  const long cores = sysconf(_SC_NPROCESSORS_ONLN);
  const int64_t per_run = pieces().permutations();
  std::printf("stackflip, n = 12: %lld permutations per timed run (the first 1/%d of each quarter of 12!),\n"
              "%d runs, %ld online cores; median, spread = min .. max; ratio = baseline median / median\n\n",
              static_cast<long long>(per_run), piece_fraction, runs, cores);
  const series *rows[] = {&plain, &one, &four, &speed_up, &peak, &floor, &above};
  std::printf("%-50s %10s %-7s %20s  %s\n", "figure", "median", "unit", "spread", "ratio");
  for (const series *s : rows) {
    char spread[64], ratio[96] = "";
    std::snprintf(spread, sizeof spread, "%.2f .. %.2f", s->min(), s->max());
    for (const series *b : rows)
      if (!s->baseline.empty() && b->name == s->baseline)
        std::snprintf(ratio, sizeof ratio, "%.2fx vs %s", b->median() / s->median(), b->name.c_str());
    std::printf("%-50s %10.2f %-7s %20s  %s\n", s->name.c_str(), s->median(), s->unit.c_str(), spread, ratio);
  }
  std::printf("\nresults identical in every run: %s (checksum %d, largest flip count %d)\n",
              identical ? "yes" : "NO", reference.checksum, reference.max_flips);

  if (json_path) {
    FILE *f = std::fopen(json_path, "w");
    if (!f) {
      std::fprintf(stderr, "bench-stackflip: cannot write %s\n", json_path);
      return 1;
    }
    std::fprintf(f, "{\n  \"benchmark\": \"stackflip\",\n  \"cores\": %ld,\n  \"runs\": %d,\n  \"rows\": [\n",
                 cores, runs);
    for (size_t i = 0; i < std::size(rows); ++i) {
      const series *s = rows[i];
      std::fprintf(f, "    {\"name\": \"%s\", \"unit\": \"%s\", \"median\": %.3f, \"min\": %.3f, \"max\": %.3f",
                   s->name.c_str(), s->unit.c_str(), s->median(), s->min(), s->max());
      for (const series *b : rows)
        if (!s->baseline.empty() && b->name == s->baseline)
          std::fprintf(f, ", \"baseline\": \"%s\", \"ratio\": %.3f", b->name.c_str(), b->median() / s->median());
      std::fprintf(f, "}%s\n", i + 1 < std::size(rows) ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    std::fclose(f);
  }
  return identical ? 0 : 1;
}
