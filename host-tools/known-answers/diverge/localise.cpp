/*
 * Sorts the finished outcomes of a run into failures lockstep can take up and ones it only counts,
 * then prints a diverge command for each of the former. The commands differ in the row name alone
 * and share one tail built from the run's options. With o.diverge set, the first such row is also
 * run at once and its result stored in run.meta.
 */
#include "localise.h"

#include <algorithm>
#include <cstdio>

#include "diverge_command.h"
#include "elf_image.h"
#include "stub_launch.h"

namespace {

// A program that can start a thread: lockstep would stop at its clone
// where the subject's stub cannot be followed.
bool threaded(const std::string& program) {
  std::string error;
  elf_image img = read_elf(program, error);
  // An image that cannot be read counts as threaded, so no command is offered for it.
  return !img.ok ||
         std::find(img.imports.begin(), img.imports.end(), "pthread_create") != img.imports.end();
}

// Plain words pass unchanged; others, the empty word too, go in single quotes, an inner quote
// closing and reopening them: it's becomes 'it'\''s'.
std::string shell_word(const std::string& w) {
  if (!w.empty() && w.find_first_not_of("abcdefghijklmnopqrstuvwxyzABCDEFGHIJKLMNOPQRSTUVWXYZ"
                                        "0123456789-_./=+:@,%") == std::string::npos)
    return w;
  std::string q = "'";
  for (char c : w)
    q += c == '\'' ? std::string("'\\''") : std::string(1, c);
  return q + "'";
}

}  // namespace

void localise_failures(table_run& run) {
  const options& o = run.o;
  if (o.wrapper.empty() || !diverge_available()) return;
  side_plan plan;
  plan.tool = o.wrapper;
  stub_kind kind;
  std::string error;
  if (!stub_for(plan, kind, error)) return;
  // Points into run.outcomes, which must not grow or move while these are in use.
  std::vector<const case_outcome*> failed;
  int expected = 0, multi_threaded = 0;
  for (const auto& oc : run.outcomes) {
    if (!oc.finished) continue;
    if (oc.v.result == outcome::xfail) ++expected;
    if (oc.v.result != outcome::fail) continue;
    // The program's file is read only when this pair of stubs cannot follow threads.
    if (!threads_not_followed(stub_kind::ptrace, kind).empty() &&
        threaded(o.bin_dir + "/" + oc.row.argv[0]))
      ++multi_threaded;
    else
      failed.push_back(&oc);
  }
  if (failed.empty()) {
    // --diverge asked for a row: why there is none.
    if (o.diverge && (expected || multi_threaded))
      std::printf(
          "diverge: no failing row qualifies: %d XFAIL (failures the table expects), "
          "%d failing of a multi-threaded program (lockstep stops at its clone: %s)\n",
          expected, multi_threaded, one_thread_limit(kind).c_str());
    return;
  }
  std::string tail = " --bin-dir " + shell_word(o.bin_dir);
  for (const auto& f : o.case_files)
    tail += " " + shell_word(f);
  tail += " --";
  for (const auto& w : o.wrapper)
    tail += " " + shell_word(w);
  std::printf("to find the instruction where the tool went wrong:\n");
  for (const case_outcome* oc : failed)
    std::printf("  known-answers diverge %s%s\n", shell_word(oc->row.name).c_str(), tail.c_str());
  if (!o.diverge) return;
  std::printf("diverge %s:\n", failed[0]->row.name.c_str());
  std::fflush(stdout);
  nlohmann::json result;
  diverge_row(failed[0]->row.name, o.bin_dir, o.case_files, o.wrapper, result);
  result["row"] = failed[0]->row.name;
  run.meta["diverge"] = result;
}
