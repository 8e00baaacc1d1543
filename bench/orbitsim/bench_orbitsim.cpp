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
#include <ctime>
#include <string>
#include <unistd.h>
#include <vector>

#include "body.h"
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

double seconds_now() {
  timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return t.tv_sec + t.tv_nsec * 1e-9;
}


// One run of the program's work with `step` in place of `advance`, timing
// the steps alone.
void run_once(contender& c, const body* loaded) {
  body table[5];
  std::memcpy(table, loaded, sizeof table);
  offset_momentum(body_count, table);
  const double before = energy(body_count, table);
  const double start = seconds_now();
  for (int32_t s = 0; s < steps; ++s) c.step(body_count, table, time_step);
  const double elapsed = seconds_now() - start;
  c.ns_per_step.push_back(elapsed / steps * 1e9);
  std::snprintf(c.lines, sizeof c.lines, "%.9f\n%.9f\n", before, energy(body_count, table));
  std::memcpy(c.final_table, table, sizeof table);
}

double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  const size_t n = v.size();
  return n % 2 ? v[n / 2] : (v[n / 2 - 1] + v[n / 2]) / 2;
}

// The lines as a JSON string: they hold digits, signs, points and line feeds.
void json_lines(FILE* f, const char* text) {
  for (; *text; ++text) {
    if (*text == '\n') std::fputs("\\n", f);
    else std::fputc(*text, f);
  }
}

}  // namespace

int main(int argc, char** argv) {
  int runs = 7;
  const char* json_path = nullptr;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--runs") == 0 && i + 1 < argc) runs = std::atoi(argv[++i]);
    else if (std::strcmp(argv[i], "--json") == 0 && i + 1 < argc) json_path = argv[++i];
    else {
      std::fputs("usage: bench-orbitsim [--runs N] [--json FILE]\n", stderr);
      return 2;
    }
  }
  if (runs < 1) runs = 1;

  body loaded[5];
  std::memcpy(loaded, bodies, sizeof loaded);
  contender program{"advance, deliverable", advance, {}, {}, {}};
  contender literal{"advance, literal per-pair", literal_advance, {}, {}, {}};
  for (int r = 0; r < runs; ++r) {
    // Alternate which goes first, so that neither always runs on a cold or
    // a warm machine.
    contender* order[2] = {&program, &literal};
    if (r % 2) std::swap(order[0], order[1]);
    for (contender* c : order) run_once(*c, loaded);
  }

  const bool same_bits = std::memcmp(program.final_table, literal.final_table, sizeof program.final_table) == 0;
  const bool same_lines = std::strcmp(program.lines, literal.lines) == 0;
  const double program_median = median(program.ns_per_step);
  const double literal_median = median(literal.ns_per_step);
  const double ratio = literal_median / program_median;

  std::printf("orbitsim: %d steps per run, %d runs, median (min .. max)\n\n", steps, runs);
  std::printf("| %-26s | %-8s | %8s | %17s | %-32s |\n", "figure", "unit", "median", "min .. max", "ratio");
  std::printf("|%s|%s|%s|%s|%s|\n", std::string(28, '-').c_str(), std::string(10, '-').c_str(),
              std::string(10, '-').c_str(), std::string(19, '-').c_str(), std::string(34, '-').c_str());
  for (const contender* c : {&program, &literal}) {
    const auto [lo, hi] = std::minmax_element(c->ns_per_step.begin(), c->ns_per_step.end());
    char ratio_text[64] = "";
    if (c == &program) std::snprintf(ratio_text, sizeof ratio_text, "%.2fx vs literal per-pair", ratio);
    std::printf("| %-26s | %-8s | %8.1f | %7.1f .. %7.1f | %-32s |\n", c->name, "ns/step", median(c->ns_per_step),
                *lo, *hi, ratio_text);
  }
  std::printf("\nprinted lines:\n%s", program.lines);
  std::printf("same printed lines: %s; same final table, bit for bit: %s\n", same_lines ? "yes" : "NO",
              same_bits ? "yes" : "NO");

  if (json_path) {
    FILE* f = std::fopen(json_path, "w");
    if (!f) {
      std::fprintf(stderr, "bench-orbitsim: cannot write %s\n", json_path);
      return 1;
    }
    std::fprintf(f, "{\n  \"benchmark\": \"orbitsim\",\n  \"cores\": %ld,\n  \"runs\": %d,\n  \"steps\": %d,\n",
                 sysconf(_SC_NPROCESSORS_ONLN), runs, steps);
    std::fprintf(f, "  \"same_lines\": %s,\n  \"same_bits\": %s,\n  \"lines\": \"", same_lines ? "true" : "false",
                 same_bits ? "true" : "false");
    json_lines(f, program.lines);
    std::fprintf(f, "\",\n  \"rows\": [\n");
    for (const contender* c : {&program, &literal}) {
      const auto [lo, hi] = std::minmax_element(c->ns_per_step.begin(), c->ns_per_step.end());
      std::fprintf(f, "    {\"name\": \"%s\", \"unit\": \"ns/step\", \"median\": %.2f, \"min\": %.2f, \"max\": %.2f",
                   c->name, median(c->ns_per_step), *lo, *hi);
      if (c == &program) std::fprintf(f, ", \"baseline\": \"%s\", \"ratio\": %.3f", literal.name, ratio);
      std::fprintf(f, "}%s\n", c == &program ? "," : "");
    }
    std::fprintf(f, "  ]\n}\n");
    if (std::fclose(f) != 0) return 1;
  }
  return same_bits && same_lines ? 0 : 1;
}
