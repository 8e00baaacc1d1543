// bench-stackflip [--runs N] [--json FILE] [--length N]
// The cost per permutation of the deliverable's worker at n = 12 (or the
// given length): on one core beside the plain baseline, and on four cores,
// one thread pinned to each; and the peak memory of a whole `stackflip N`
// above an empty C program's. Contenders are measured in pairs, back to
// back, the pair's order and the pairs' order swapping from run to run, so
// that none always runs first or last and each ratio is taken between
// neighbours in time.
#include <fcntl.h>
#include <pthread.h>
#include <signal.h>
#include <sys/ptrace.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "bench_options.h"
#include "benchmark_figures.h"
#include "clock.h"
#include "core_cycles.h"
#include "cpus.h"
#include "factorial_table.h"
#include "plain_worker.h"
#include "shuffle_reference.h"
#include "worker.h"

namespace {

const char* const program = "bench-stackflip";
const char* const usage =
    "bench-stackflip [--runs N] [--json FILE] [--length N (3 ... 12, default 12)]";
constexpr int32_t workers = 4;
// The one-core comparison with the plain baseline covers n!/40 from the
// start of each quarter of n! (a tenth of the whole, spread like the real
// split). The scaling from one core to four covers the whole of n!, split
// in quarters as the program splits it: shorter pieces differ in cost (by
// up to 13 % at n!/40 each, 6 % at n!/10), and the slowest piece bounds
// the four-core time, while whole quarters are within 1.4 %.
constexpr int32_t comparison_fraction = 40;
constexpr int32_t scaling_fraction = workers;

struct pieces {
  worker_record records[workers];
  pieces(int32_t n, int32_t fraction) {
    const int32_t quarter = factorials.entry[n] / workers;
    const int32_t piece = std::max(factorials.entry[n] / fraction, 1);
    for (int32_t k = 0; k < workers; ++k) {
      std::memset(&records[k], 0, sizeof records[k]);
      records[k].state.factorials = factorials.entry;
      records[k].state.n = n;
      records[k].state.start = k * quarter;
      records[k].state.end = std::min(k * quarter + piece, (k + 1) * quarter);
    }
  }
  int64_t permutations() const {
    int64_t total = 0;
    for (const auto& r : records)
      total += r.state.end - r.state.start;
    return total;
  }
};

struct machine {
  std::vector<int> cpus;  // the one-core runs use cpus[0], the four-core runs cpus[0 ... 3]
  core_cycle_counter cycles;
};

enum class way {
  plain_one_core,
  deliverable_one_core,
  deliverable_four_cores,
  reference_one_core,
  reference_four_cores
};

constexpr int32_t reference_shuffles_per_round = 4;

struct reference_piece {
  pthread_t thread;
  int64_t rounds;
  uint32_t seed, result;
};

void* reference_body(void* argument) {
  auto* piece = static_cast<reference_piece*>(argument);
  piece->result = shuffle_reference(piece->rounds, piece->seed);
  return nullptr;
}

struct contender {
  way how;
  int32_t fraction;  // each piece is this part of n! (unused by the yardstick)
  // Each run's figures, per permutation (per shuffle for the yardstick).
  std::vector<double> times, cycles;
  int32_t checksum = 0, max_flips = 0;
};

// Runs body(&items[k]) for each of the four items, one thread pinned to
// each core; an item keeps its thread's handle in `thread`.
template <typename item>
void run_four(machine& m, item (&items)[workers], void* (*body)(void*)) {
  for (int k = 0; k < workers; ++k) {
    pthread_attr_t attributes;
    const int cpu = m.cpus[k % m.cpus.size()];
    if (!pinned_attributes(attributes, cpu) ||
        pthread_create(&items[k].thread, &attributes, body, &items[k]) != 0) {
      std::fprintf(stderr, "%s: cannot start a thread pinned to processor %d\n", program, cpu);
      std::exit(1);
    }
    pthread_attr_destroy(&attributes);
  }
  for (auto& i : items)
    pthread_join(i.thread, nullptr);
}

void measure_reference(machine& m, int32_t n, contender& c) {
  // Twice as many rounds as a quarter of n! has permutations: a tenth or so
  // of the quarter's time.
  const int64_t rounds = int64_t{2} * factorials.entry[n] / workers;
  reference_piece shuffles[workers];
  for (int k = 0; k < workers; ++k) {
    shuffles[k].rounds = rounds;
    shuffles[k].seed = static_cast<uint32_t>(k);
  }
  const double start = now_ns();
  m.cycles.start();
  if (c.how == way::reference_four_cores) {
    run_four(m, shuffles, reference_body);
  } else {
    for (auto& piece : shuffles)
      reference_body(&piece);
  }
  const uint64_t cycles = m.cycles.stop();
  const double elapsed = now_ns() - start;
  const double shuffle_count = static_cast<double>(rounds) * reference_shuffles_per_round * workers;
  // Picoseconds: a shuffle takes a fraction of a nanosecond.
  c.times.push_back(elapsed * 1000 / shuffle_count);
  c.cycles.push_back(static_cast<double>(cycles) / shuffle_count);
  c.checksum = 0;
  for (const auto& piece : shuffles)
    c.checksum ^= static_cast<int32_t>(piece.result);
}

void measure(machine& m, int32_t n, contender& c) {
  if (c.how == way::reference_one_core || c.how == way::reference_four_cores) {
    measure_reference(m, n, c);
    return;
  }
  pieces p(n, c.fraction);
  const double start = now_ns();
  m.cycles.start();
  switch (c.how) {
    case way::plain_one_core:
      for (auto& r : p.records)
        plain_task_body(&r);
      break;
    case way::deliverable_one_core:
      for (auto& r : p.records)
        task_body(&r);
      break;
    case way::deliverable_four_cores:
      run_four(m, p.records, task_body);
      break;
    default:
      break;
  }
  const uint64_t cycles = m.cycles.stop();
  const double elapsed = now_ns() - start;
  c.times.push_back(elapsed / p.permutations());
  c.cycles.push_back(static_cast<double>(cycles) / p.permutations());
  c.checksum = 0;
  c.max_flips = 0;
  for (const auto& r : p.records) {
    c.checksum += r.state.checksum;
    c.max_flips = std::max(c.max_flips, r.state.max_flips);
  }
}

// Peak resident set of a program run to its end, in KiB: its VmHWM, read
// while the program is held at its exit. (The rusage of a finished child
// is no use here: exec carries the spawning process's own peak over into
// the child's, which hides anything smaller than this benchmark.)
double peak_kib(std::vector<std::string> argv) {
  std::vector<char*> args;
  for (auto& a : argv)
    args.push_back(a.data());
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
  // Killed with the benchmark, should that end first: a tracer's end would
  // otherwise set the program free to run on alone.
  ptrace(PTRACE_SETOPTIONS, pid, nullptr,
         reinterpret_cast<void*>(PTRACE_O_TRACEEXIT | PTRACE_O_EXITKILL));
  ptrace(PTRACE_CONT, pid, nullptr, nullptr);
  double kib = -1;
  while (waitpid(pid, &status, 0) == pid && !WIFEXITED(status) && !WIFSIGNALED(status)) {
    int signal = 0;
    if (status >> 8 == (SIGTRAP | (PTRACE_EVENT_EXIT << 8))) {
      char path[64], line[256];
      std::snprintf(path, sizeof path, "/proc/%d/status", pid);
      if (FILE* f = std::fopen(path, "r")) {
        while (std::fgets(line, sizeof line, f))
          if (std::sscanf(line, "VmHWM: %lf", &kib) == 1) break;
        std::fclose(f);
      }
    } else if (WIFSTOPPED(status) && WSTOPSIG(status) != SIGTRAP) {
      signal = WSTOPSIG(status);
    }
    ptrace(PTRACE_CONT, pid, nullptr, reinterpret_cast<void*>(static_cast<intptr_t>(signal)));
  }
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0 || kib < 0) {
    std::fprintf(stderr, "%s: %s failed\n", program, args[0]);
    std::exit(1);
  }
  return kib;
}

// The length asked for with --length, or the largest.
int32_t length_from(const bench_options& chosen) {
  if (!chosen.values.count("--length")) return max_length;
  const std::string& text = chosen.values.at("--length");
  char* end = nullptr;
  const long length = std::strtol(text.c_str(), &end, 10);
  if (end == text.c_str() || *end != '\0' || length < 3 || length > max_length)
    bench_usage_error(program, usage, "--length takes a number from 3 to 12");
  return static_cast<int32_t>(length);
}

// The contenders, in the order the report names them. The pairs: the
// plain baseline and the worker on one core; the worker on one core and
// on four; the shuffle yardstick on one core and on four.
constexpr int contender_count = 6;
using contender_set = contender[contender_count];
constexpr int pair_count = 3;
constexpr int pairs[pair_count][2] = {{0, 1}, {2, 3}, {4, 5}};

// What the runs measured beside each contender's own figures.
struct run_figures {
  std::vector<double> scaling, reference_scaling, peak, floor, above;
  bool identical = true;  // contenders over the same work agreed in every run
};

void measure_runs(machine& m, int32_t n, int runs, contender_set& contenders, run_figures& f) {
  for (int run = 0; run < runs; ++run) {
    const int first_pair = run % pair_count, first_in_pair = run / pair_count % 2;
    for (int p = 0; p < pair_count; ++p) {
      const int* pair = pairs[(first_pair + p) % pair_count];
      measure(m, n, contenders[pair[first_in_pair]]);
      measure(m, n, contenders[pair[1 - first_in_pair]]);
    }
    for (const int* pair : pairs)
      f.identical = f.identical && contenders[pair[0]].checksum == contenders[pair[1]].checksum &&
                    contenders[pair[0]].max_flips == contenders[pair[1]].max_flips;
    f.scaling.push_back(contenders[2].times.back() / contenders[3].times.back());
    f.reference_scaling.push_back(contenders[4].times.back() / contenders[5].times.back());
    const double whole = peak_kib({STACKFLIP_PROGRAM, std::to_string(n)});
    const double empty = peak_kib({EMPTY_PROGRAM});
    f.peak.push_back(whole);
    f.floor.push_back(empty);
    f.above.push_back(whole - empty);
  }
}

// The notes above the table: the work measured and where it ran.
void describe(bench_report& report, const machine& m, int32_t n) {
  const int four = std::min<int>(workers, static_cast<int>(m.cpus.size()));
  std::string four_cpus;
  for (int k = 0; k < four; ++k) {
    if (k) four_cpus += ',';
    four_cpus += std::to_string(m.cpus[k]);
  }
  char line[512];
  std::snprintf(
      line, sizeof line,
      "n = %d: %lld permutations per timed run, n!/%d from the start of each quarter of n! "
      "(scaling: all %lld, in the program's quarters); one core: processor %d; "
      "four cores: processors %s, one thread each",
      n, static_cast<long long>(pieces(n, comparison_fraction).permutations()), comparison_fraction,
      static_cast<long long>(pieces(n, scaling_fraction).permutations()), m.cpus[0],
      four_cpus.c_str());
  report.notes.push_back(line);
  if (four < workers) {
    std::snprintf(line, sizeof line, "only %d processor%s allowed: the four-core rows share them",
                  four, four == 1 ? "" : "s");
    report.notes.push_back(line);
  }
  report.describe_cycles(
      m.cycles,
      "the performance counter's user-mode cycles per permutation (per shuffle in the yardstick "
      "rows), summed over the cores used");
}

void add_figures(bench_report& report, int32_t n, const contender_set& contenders,
                 const run_figures& f) {
  const std::string plain = "plain element-by-element, 1 core";
  const std::string one = "deliverable worker, 1 core";
  const std::string one_whole = "deliverable worker, 1 core, all of n! in quarters";
  const std::string four_name = "deliverable worker, 4 cores, all of n! in quarters";
  report.add_timed(plain, "ns/perm", contenders[0].times, contenders[0].cycles);
  report.add_timed(one, "ns/perm", contenders[1].times, contenders[1].cycles, plain);
  report.add_timed(one_whole, "ns/perm", contenders[2].times, contenders[2].cycles);
  report.add_timed(four_name, "ns/perm", contenders[3].times, contenders[3].cycles, one_whole);
  report.add("scaling, 1 to 4 cores", "x", f.scaling);
  const std::string reference_one = "yardstick: byte shuffles alone, 1 core";
  const std::string reference_four = "yardstick: byte shuffles alone, 4 cores";
  report.add_timed(reference_one, "ps/shuffle", contenders[4].times, contenders[4].cycles);
  report.add_timed(reference_four, "ps/shuffle", contenders[5].times, contenders[5].cycles,
                   reference_one);
  report.add("yardstick scaling, 1 to 4 cores", "x", f.reference_scaling);
  const std::string whole_name = "peak memory, stackflip " + std::to_string(n);
  report.add(whole_name, "KiB", f.peak);
  report.add("peak memory, empty C program", "KiB", f.floor);
  report.add(whole_name + " above empty C program", "KiB", f.above);
}

}  // namespace

int main(int argc, char** argv) {
  const bench_options chosen = parse_bench_options(argc, argv, program, usage, {"--length"});
  if (!chosen.operands.empty()) bench_usage_error(program, usage, "no operands are taken");
  const int32_t n = length_from(chosen);

  machine m;
  m.cpus = allowed_cpus();
  if (m.cpus.empty() || !pin_this_thread(m.cpus[0])) {
    std::fprintf(stderr, "%s: cannot pin to a processor\n", program);
    return 1;
  }
  contender_set contenders = {{way::plain_one_core, comparison_fraction, {}, {}},
                              {way::deliverable_one_core, comparison_fraction, {}, {}},
                              {way::deliverable_one_core, scaling_fraction, {}, {}},
                              {way::deliverable_four_cores, scaling_fraction, {}, {}},
                              {way::reference_one_core, 0, {}, {}},
                              {way::reference_four_cores, 0, {}, {}}};
  run_figures figures;
  measure_runs(m, n, chosen.runs, contenders, figures);

  bench_report report;
  report.benchmark = "stackflip";
  report.runs = chosen.runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  describe(report, m, n);
  report.extra["length"] = n;
  report.extra["results_identical"] = figures.identical;
  add_figures(report, n, contenders, figures);
  report.print_table();
  std::printf("\nresults identical in every run: %s (checksum %d, largest flip count %d)\n",
              figures.identical ? "yes" : "NO", contenders[0].checksum, contenders[0].max_flips);
  if (!report.finish(program, chosen.json_path)) return 1;
  return figures.identical ? 0 : 1;
}
