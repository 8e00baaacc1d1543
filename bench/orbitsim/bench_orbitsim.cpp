// bench-orbitsim [--runs N] [--json FILE]
//
// Nanoseconds per step of the program's `advance` against the literal
// pair-by-pair step, 5,000,000 steps of the program's own run each,
// interleaved run by run. Both must end with the same table, bit for bit,
// and print the same two lines; otherwise the figures mean nothing and the
// benchmark fails with status 1.
#include <algorithm>
#include <cstdint>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <unistd.h>
#include <vector>

#include "bench_options.h"
#include "benchmark_figures.h"
#include "body.h"
#include "clock.h"
#include "literal_advance.h"

namespace {

constexpr int32_t steps = 5000000;
using step_function = void (*)(int32_t, body*, double);

struct contender {
  const char* name;
  step_function step;
  std::vector<double> ns_per_step;
  body final_table[5];
  char lines[64];  // the two lines the program would print
};

// One run of the program's work with `step` in place of `advance`, timing
// the steps alone.
void run_once(contender& c, const body* loaded) {
  body table[5];
  std::memcpy(table, loaded, sizeof table);
  offset_momentum(body_count, table);
  const double before = energy(body_count, table);
  const double start = now_ns();
  for (int32_t s = 0; s < steps; ++s)
    c.step(body_count, table, time_step);
  c.ns_per_step.push_back((now_ns() - start) / steps);
  std::snprintf(c.lines, sizeof c.lines, "%.9f\n%.9f\n", before, energy(body_count, table));
  std::memcpy(c.final_table, table, sizeof table);
}

}  // namespace

int main(int argc, char** argv) {
  const char* const program = "bench-orbitsim";
  const char* const usage = "bench-orbitsim [--runs N] [--json FILE]";
  const bench_options chosen = parse_bench_options(argc, argv, program, usage);
  if (!chosen.operands.empty()) bench_usage_error(program, usage, "no operands are taken");
  const int runs = chosen.runs;

  body loaded[5];
  std::memcpy(loaded, bodies, sizeof loaded);
  contender program_step{"advance, deliverable", advance, {}, {}, {}};
  contender literal{"advance, literal per-pair", literal_advance, {}, {}, {}};
  for (int r = 0; r < runs; ++r) {
    // Alternate which goes first, so that neither always runs on a cold or
    // a warm machine.
    contender* order[2] = {&program_step, &literal};
    if (r % 2) std::swap(order[0], order[1]);
    for (contender* c : order)
      run_once(*c, loaded);
  }

  const bool same_bits = std::memcmp(program_step.final_table, literal.final_table,
                                     sizeof program_step.final_table) == 0;
  const bool same_lines = std::strcmp(program_step.lines, literal.lines) == 0;

  bench_report report;
  report.benchmark = "orbitsim";
  report.runs = runs;
  report.cores = sysconf(_SC_NPROCESSORS_ONLN);
  report.notes.push_back(std::to_string(steps) + " steps per run");
  report.extra["steps"] = steps;
  report.extra["same_lines"] = same_lines;
  report.extra["same_bits"] = same_bits;
  report.extra["lines"] = program_step.lines;
  report.add(literal.name, "ns/step", literal.ns_per_step);
  report.add(program_step.name, "ns/step", program_step.ns_per_step, literal.name);
  report.print_table();
  std::printf("\nprinted lines:\n%s", program_step.lines);
  std::printf("same printed lines: %s; same final table, bit for bit: %s\n",
              same_lines ? "yes" : "NO", same_bits ? "yes" : "NO");
  if (!report.finish(program, chosen.json_path)) return 1;
  return same_bits && same_lines ? 0 : 1;
}
