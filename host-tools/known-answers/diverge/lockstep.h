// Lockstep: a reference and a subject started under their stubs, run to
// main, then stepped together, one instruction each, their registers
// compared after every step under the artefact rules, to the first
// divergence or to the exit; then their statuses and outputs compared.
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "artefact_rules.h"
#include "stub_launch.h"

struct lockstep_settings {
  side_plan reference, subject;
  std::string reference_file, subject_file;  // the programs on disk (symbols, main)
  int window = 16;                           // instructions shown before a divergence
  long long max_steps = 50000000;            // a bound, so that a run always ends
  rule_counts rules;                         // the rules switched off
  // Not lockstep: one side stepped alone from main to exit (the stub's
  // own rate, which bounds lockstep's).
  enum { both, reference_alone, subject_alone } solo = both;
};

struct register_difference {
  std::string name;
  std::string reference, subject;  // the values, in hex
};

// The bytes an instruction stored that differ, at each side's place.
struct memory_difference {
  uint32_t reference_address = 0, subject_address = 0;
  unsigned width = 0;              // bytes; 0: no difference
  std::string reference, subject;  // the bytes in memory order, in hex
};

// One executed instruction, as the report shows it.
struct executed_instruction {
  long long step = 0;
  uint32_t reference_eip = 0, subject_eip = 0;
  std::string where;  // module+offset <symbol+offset>
  std::string bytes, disassembly;
  std::string subject_bytes, subject_disassembly;  // when the subject's code differs
};

struct side_outcome {
  std::string status;  // "exit 0", "signal SIGSEGV", or what stopped it
  int exit_status = -1;
  std::string stdout_bytes;
  std::string stub;  // the stub's name
  // Stopped on a signal: where (pc, place, instruction), as the report
  // shows it; empty otherwise.
  std::string stopped_at;
};

struct lockstep_result {
  // bounded: the step bound reached with neither side ended, no divergence
  // before it.
  enum verdict_kind { same, diverged, could_not_run, bounded } verdict = could_not_run;
  bool lockstep_complete = false;  // false when it stopped early (threads)
  long long steps = 0;
  std::string error;  // could_not_run: why
  // diverged:
  std::string reason;  // what differed, in words
  executed_instruction at;
  std::vector<register_difference> registers;
  memory_difference memory;
  std::vector<executed_instruction> window;  // oldest first, `at` last
  // both:
  side_outcome reference, subject;
  bool outputs_same = false, statuses_same = false;
  std::vector<std::string> not_compared;
  rule_counts rules;
  double seconds = 0;
  double stepping_seconds = 0;  // from main to the end of stepping
  std::string solo;             // the side stepped alone, if one was
};

lockstep_result run_lockstep(const lockstep_settings& settings);
