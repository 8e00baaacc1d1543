/*
 * Renders a finished lockstep_result twice over, as text on a stream and as a JSON object, without
 * changing it. In both, the verdict decides what is worth showing: a run that failed gives its
 * error and stops there, while a divergence gives its reason first. Whether r.window is empty
 * separates a divergence pinned to an instruction, with registers and memory to show, from one
 * that has only a reason. What each side ended with comes after that, then what was not compared
 * and the counts of the artefact rules.
 */
#include "diverge_report.h"

#include <string>

namespace {

void print_instruction(const executed_instruction& e, const char* mark, std::FILE* out) {
  std::fprintf(out, "%s %8lld  %-44s %-30s %s\n", mark, e.step, e.where.c_str(), e.bytes.c_str(),
               e.disassembly.c_str());
  // The blank fields repeat the widths above, and the two leading spaces stand for the mark and
  // its space, so the columns line up only while `mark` is one character.
  if (!e.subject_bytes.empty())
    std::fprintf(out, "  %8s  %-44s %-30s %s   (the subject's code)\n", "", "",
                 e.subject_bytes.c_str(), e.subject_disassembly.c_str());
}

// Only 1 takes the singular, so an empty output reads "0 bytes".
std::string bytes_text(size_t n) {
  return std::to_string(n) + (n == 1 ? " byte" : " bytes");
}

// The bytes a store wrote on each side.
void print_memory(const memory_difference& m, std::FILE* out) {
  std::fprintf(out, "  memory   %s written, at reference %08x, subject %08x\n",
               bytes_text(m.width).c_str(), m.reference_address, m.subject_address);
  std::fprintf(out, "           reference %s\n", m.reference.c_str());
  std::fprintf(out, "           subject   %s\n", m.subject.c_str());
}

}  // namespace

void print_result(const lockstep_result& r, bool explain, std::FILE* out) {
  // Nothing but the error is printed here, so a failed run cannot be read as one with empty
  // outputs and statuses.
  if (r.verdict == lockstep_result::could_not_run) {
    std::fprintf(out, "diverge: could not run: %s\n", r.error.c_str());
    return;
  }
  if (!r.solo.empty()) {
    // The side that ran is told by its stub: when the reference has none, the outcome is taken
    // from the subject.
    const side_outcome& s = r.reference.stub.empty() ? r.subject : r.reference;
    // The rate is 0 when no stepping time was measured, which avoids a division by zero; 5000
    // steps in 0.25 s print as 20000 steps/s.
    std::fprintf(out, "the %s alone: %lld steps from main in %.2f s, %.0f steps/s; %s\n",
                 r.solo.c_str(), r.steps, r.stepping_seconds,
                 r.stepping_seconds > 0 ? static_cast<double>(r.steps) / r.stepping_seconds : 0.0,
                 s.status.c_str());
    return;
  }
  // This test has to come before the plain `diverged` one below, which catches the divergences
  // that have no window and so no instruction to show.
  if (r.verdict == lockstep_result::diverged && !r.window.empty()) {
    const executed_instruction& at = r.at;
    std::fprintf(out, "first divergence at step %lld: %s\n", at.step, r.reason.c_str());
    std::fprintf(out, "  instruction  %s\n", at.where.c_str());
    std::fprintf(out, "               %s    (%s)\n", at.disassembly.c_str(), at.bytes.c_str());
    if (!at.subject_bytes.empty())
      std::fprintf(out, "  subject ran  %s    (%s)\n", at.subject_disassembly.c_str(),
                   at.subject_bytes.c_str());
    std::fprintf(out, "  eip          reference %08x, subject %08x\n", at.reference_eip,
                 at.subject_eip);
    if (!r.registers.empty()) {
      std::fprintf(out, "  %-8s %-34s %s\n", "register", "reference", "subject");
      for (const auto& d : r.registers)
        std::fprintf(out, "  %-8s %-34s %s\n", d.name.c_str(), d.reference.c_str(),
                     d.subject.c_str());
    }
    // A width of 0 means that there is no memory difference to print.
    if (r.memory.width) print_memory(r.memory, out);
    std::fprintf(out, "the last %zu instructions (> the one that diverged):\n", r.window.size());
    // The window ends with the diverging instruction, so the last entry gets the mark: of 3
    // entries, i = 2 does, since 2 + 1 == 3.
    for (size_t i = 0; i < r.window.size(); ++i)
      print_instruction(r.window[i], i + 1 == r.window.size() ? ">" : " ", out);
  } else if (r.verdict == lockstep_result::diverged) {
    std::fprintf(out, "divergence after %lld steps: %s\n", r.steps, r.reason.c_str());
  } else if (r.verdict == lockstep_result::bounded) {
    std::fprintf(out, "no divergence in the first %lld steps; neither side ended\n", r.steps);
  } else {
    std::fprintf(out, "no divergence in %lld steps%s\n", r.steps,
                 r.lockstep_complete ? "" : " (lockstep did not reach the end: see below)");
  }
  // At the step bound neither side has ended, so there are no statuses to set against each other.
  if (r.verdict == lockstep_result::bounded)
    std::fprintf(out, "statuses: none, both sides ended at the step bound\n");
  else
    std::fprintf(out, "statuses: reference %s, subject %s (%s)\n", r.reference.status.c_str(),
                 r.subject.status.c_str(), r.statuses_same ? "same" : "different");
  if (!r.subject.stopped_at.empty())
    std::fprintf(out, "  the subject stopped at %s\n", r.subject.stopped_at.c_str());
  // The verdict comes from outputs_same and not from the sizes, so "different" can stand beside
  // two equal byte counts.
  std::fprintf(out, "standard output: %s (reference %s, subject %s)\n",
               r.outputs_same ? "same" : "different",
               bytes_text(r.reference.stdout_bytes.size()).c_str(),
               bytes_text(r.subject.stdout_bytes.size()).c_str());
  std::fprintf(out, "stubs: reference %s, subject %s; %.1f s in all, %.0f steps/s from main\n",
               r.reference.stub.c_str(), r.subject.stub.c_str(), r.seconds,
               r.stepping_seconds > 0 ? static_cast<double>(r.steps) / r.stepping_seconds : 0.0);
  std::fprintf(out, "not compared:\n");
  for (const auto& n : r.not_compared)
    std::fprintf(out, "  %s\n", n.c_str());
  if (explain) {
    std::fprintf(out, "artefact rules (how often each acted):\n");
    // The loop index serves both as a `rule` and as a row of rule_table, so the table needs one
    // row for each rule, in the enum's order, and `count` has to stay the last enumerator.
    for (int i = 0; i < static_cast<int>(rule::count); ++i)
      std::fprintf(out, "  %-31s %10lld  %s\n", rule_table[i].name,
                   r.rules.of(static_cast<rule>(i)), rule_table[i].what);
  }
}

nlohmann::json result_json(const lockstep_result& r) {
  using nlohmann::json;
  // Shared by the diverging instruction and the window's entries, so both have the same keys; the
  // subject's two keys are left out when it has no bytes of its own to show.
  auto instruction = [](const executed_instruction& e) {
    json j = {{"step", e.step},
              {"reference_eip", e.reference_eip},
              {"subject_eip", e.subject_eip},
              {"where", e.where},
              {"bytes", e.bytes},
              {"disassembly", e.disassembly}};
    if (!e.subject_bytes.empty()) {
      j["subject_bytes"] = e.subject_bytes;
      j["subject_disassembly"] = e.subject_disassembly;
    }
    return j;
  };
  // Indexed by the verdict's numeric value, so the words have to keep the enum's order:
  // could_not_run, for one, has to be 2. A new verdict needs its entry here too.
  static const char* const words[] = {"no divergence", "divergence", "could not run",
                                      "no divergence before the step bound"};
  json j = {{"result", words[r.verdict]},
            {"steps", r.steps},
            {"seconds", r.seconds},
            {"stepping_seconds", r.stepping_seconds}};
  // Unlike the text form, a run of one side does not end the report here: the keys below are still
  // written for it.
  if (!r.solo.empty()) j["solo"] = r.solo;
  if (r.verdict == lockstep_result::could_not_run) {
    j["error"] = r.error;
    return j;
  }
  j["lockstep_complete"] = r.lockstep_complete;
  if (r.verdict == lockstep_result::diverged) {
    json d = {{"reason", r.reason}};
    if (!r.window.empty()) {
      d["instruction"] = instruction(r.at);
      // Made an array from the start, so that with no differing registers the key holds [] and not
      // null.
      json regs = json::array();
      for (const auto& x : r.registers)
        regs.push_back({{"name", x.name}, {"reference", x.reference}, {"subject", x.subject}});
      d["registers"] = regs;
      if (const memory_difference& m = r.memory; m.width)
        d["memory"] = {{"reference_address", m.reference_address},
                       {"subject_address", m.subject_address},
                       {"width", m.width},
                       {"reference", m.reference},
                       {"subject", m.subject}};
      json w = json::array();
      for (const auto& e : r.window)
        w.push_back(instruction(e));
      d["window"] = w;
    }
    j["divergence"] = d;
  }
  auto side = [](const side_outcome& s) {
    // Only the length of the output goes into the object, not its bytes.
    json j{{"stub", s.stub}, {"status", s.status}, {"stdout_bytes", s.stdout_bytes.size()}};
    if (!s.stopped_at.empty()) j["stopped_at"] = s.stopped_at;
    return j;
  };
  j["reference"] = side(r.reference);
  j["subject"] = side(r.subject);
  j["statuses_same"] = r.statuses_same;
  j["outputs_same"] = r.outputs_same;
  j["not_compared"] = r.not_compared;
  // The counts are written without being asked for, zeros included, whereas the text form prints
  // them only under `explain`.
  json rules = json::array();
  for (int i = 0; i < static_cast<int>(rule::count); ++i)
    rules.push_back({{"name", rule_table[i].name}, {"count", r.rules.of(static_cast<rule>(i))}});
  j["rules"] = rules;
  return j;
}
