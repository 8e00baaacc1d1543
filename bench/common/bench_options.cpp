/*
 * Walks the command line once, left to right, sorting each word into the shared options, the
 * program's own options or the operands. An option consumes the word after it, whatever that looks
 * like, and a repeated option keeps its last value. The first problem ends the process.
 */
#include "bench_options.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

void bench_usage_error(const char* program, const char* usage, const std::string& problem) {
  std::fprintf(stderr, "%s: %s\nusage: %s\n", program, problem.c_str(), usage);
  std::exit(2);
}

bench_options parse_bench_options(int argc, char** argv, const char* program, const char* usage,
                                  const std::vector<std::string>& own_options) {
  bench_options chosen;
  for (int i = 1; i < argc; ++i) {
    const std::string word = argv[i];
    const bool has_value = i + 1 < argc;
    const bool own = std::find(own_options.begin(), own_options.end(), word) != own_options.end();
    // Checked ahead of the branches, so that each argv[++i] below stays within argc.
    if ((word == "--runs" || word == "--json" || own) && !has_value)
      bench_usage_error(program, usage, word + " needs a value");
    if (word == "--runs") {
      const char* text = argv[++i];
      char* end = nullptr;
      const long runs = std::strtol(text, &end, 10);
      // Refuses an empty word, trailing characters as in "7x", and numbers too big for long, which
      // strtol clamps to a value beyond 1000.
      if (end == text || *end != '\0' || runs < 1 || runs > 1000)
        bench_usage_error(
            program, usage,
            std::string("--runs takes a number from 1 to 1000, not \"") + text + "\"");
      chosen.runs = static_cast<int>(runs);
    } else if (word == "--json") {
      chosen.json_path = argv[++i];
    } else if (own) {
      chosen.values[word] = argv[++i];
    } else if (word.size() > 1 && word[0] == '-') {
      bench_usage_error(program, usage, "unknown option " + word);
    } else {
      chosen.operands.push_back(word);
    }
  }
  return chosen;
}
