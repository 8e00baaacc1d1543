/*
 * Turns a command line, or a direct call to diverge_row, into the two plans of one lockstep run,
 * and the run's verdict into an exit status. parse fills a diverge_options, handing each option
 * with a value to a setter found in valued_options. run makes lockstep_settings of that: the
 * reference's plan is settled first and the subject's program and environment are copied from it
 * before the subject's own options apply. The checks on plans, tools and the JSON path come before
 * any folder is made or run_lockstep is called. Signals are dealt with in diverge_command, around
 * run, so that the scratch folder is gone before the process ends itself.
 */
#include "diverge_command.h"

#include <climits>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <unistd.h>

#include "case_table.h"
#include "diverge_report.h"
#include "lockstep.h"
#include "out_dir_links.h"
#include "options.h"
#include "scratch_folder.h"
#include "table_run.h"

namespace {

// The numbers here are written by hand: the defaults 16 and 50000000 stand again in
// diverge_options, and the exit statuses in the switch at the end of run, so a change in one place
// needs the other.
const char diverge_usage[] =
    "usage: known-answers diverge [OPTION...] ROW [CASEFILE...] -- TOOL [ARG...]\n"
    "       known-answers diverge [OPTION...] --run PROGRAM [ARG...] -- TOOL [ARG...]\n"
    "Runs the row (or the program) natively, traced by the runner, as the reference and\n"
    "under TOOL through its GDB stub as the subject, steps both from main to exit one\n"
    "instruction at a time, and reports the first instruction after which their\n"
    "registers differ, or \"no divergence in K steps\" with the statuses and outputs.\n"
    "The stubs of qemu-user (-g PORT) and valgrind (vgdb) are known; for other tools\n"
    "give --stub-args. Single-threaded programs only: lockstep stops at a clone (no\n"
    "known stub steps one thread while the others stay stopped) and says why.\n"
    "  --bin-dir DIR            the programs of the rows (default: the installed ones)\n"
    "  --reference WRAPPER      run the reference under WRAPPER, the subject's own TOOL\n"
    "  --subject-program FILE   the subject runs FILE in place of the program\n"
    "  --stub-args 'ARGS'       TOOL's arguments that open its stub, {port} for the port\n"
    "  --window N               instructions shown before a divergence (default 16)\n"
    "  --max-steps N            stop comparing after N steps (default 50000000)\n"
    "  --explain                print how often each artefact rule acted\n"
    "  --without-rule NAME      switch an artefact rule off (to see what it hides)\n"
    "  --solo reference|subject step that side alone from main to exit, reading its\n"
    "                           registers at each step: its stub's own rate\n"
    "  --json FILE              the result as JSON\n"
    "Exit status: 0 no divergence, 1 a divergence (or different statuses or outputs),\n"
    "2 it could not run, 3 no divergence in the first --max-steps steps and neither\n"
    "side ended (both are ended there).\n";

int usage_error(const std::string& error) {
  std::fprintf(stderr, "known-answers diverge: %s\n%s", error.c_str(), diverge_usage);
  return 2;
}

// Splits at blanks and tabs only; quotes and backslashes are ordinary characters. The blank added
// to the text pushes the last word out, and a run of blanks gives no empty word: "a  -b" gives "a"
// and "-b", and an empty text gives no words, which run takes as a native reference.
std::vector<std::string> words_of(const std::string& text) {
  std::vector<std::string> words;
  std::string w;
  for (char c : text + " ") {
    if (c == ' ' || c == '\t') {
      if (!w.empty()) words.push_back(w);
      w.clear();
    } else {
      w += c;
    }
  }
  return words;
}

// Links are resolved too. A path that realpath cannot resolve, such as a missing file, comes back
// as it was given, without an error.
std::string absolute(const std::string& path) {
  char resolved[PATH_MAX];
  return realpath(path.c_str(), resolved) ? std::string(resolved) : path;
}

// A program named without a slash is looked up in PATH, as exec would.
std::string program_file(const std::string& name) {
  if (name.find('/') != std::string::npos) return absolute(name);
  const char* path = std::getenv("PATH");
  std::string dirs = path ? path : "/usr/bin:/bin";
  size_t from = 0;
  for (;;) {
    size_t colon = dirs.find(':', from);
    // With PATH "/a:/b", the first turn has colon 2 and takes "/a", then from is 3; the second
    // finds no colon, and substr cuts the huge length npos - 3 down to what is left, "/b".
    std::string candidate = dirs.substr(from, colon - from) + "/" + name;
    if (access(candidate.c_str(), X_OK) == 0) return candidate;
    // That was the last directory: the bare name goes back, and the failure is left to whoever
    // uses it.
    if (colon == std::string::npos) return name;
    from = colon + 1;
  }
}

// The defaults are also what diverge_row runs with, since it goes round parse. An empty reference,
// subject_program or json_path means that the option was not given.
struct diverge_options {
  bool run_command = false;
  std::vector<std::string> positional;  // ROW [CASEFILE...] or PROGRAM [ARG...]
  std::vector<std::string> tool;
  std::string bin_dir, reference, subject_program, stub_args, json_path;
  int window = 16;
  long long max_steps = 50000000;
  bool explain = false;
  rule_counts rules;
  // Takes the type from the settings' own member, so that run can assign it straight across.
  decltype(lockstep_settings::solo) solo = lockstep_settings::both;
};

// An option's value, and where it goes; false with the error when it is
// not a value the option takes.
using option_setter = bool (*)(const std::string& name, const std::string& value,
                               diverge_options& o, std::string& error);

// One instance for each text field, chosen by the member pointer, so that each fits option_setter.
// It takes whatever it is given, and a repeated option keeps its last value.
template <std::string diverge_options::*field>
bool set_text(const std::string& /*name*/, const std::string& value, diverge_options& o,
              std::string& /*error*/) {
  o.*field = value;
  return true;
}

// The result is read off `error`, so `error` must be empty on entry; parse stops at the first
// failure, which keeps it so. set_window and set_max_steps rely on the same.
bool set_solo(const std::string& /*name*/, const std::string& value, diverge_options& o,
              std::string& error) {
  if (value == "reference")
    o.solo = lockstep_settings::reference_alone;
  else if (value == "subject")
    o.solo = lockstep_settings::subject_alone;
  else
    error = "--solo takes reference or subject";
  return error.empty();
}

// Repeated options add up here, each switching one more rule off, where the other setters
// overwrite.
bool set_rule_off(const std::string& /*name*/, const std::string& value, diverge_options& o,
                  std::string& error) {
  rule r;
  if (!rule_named(value.c_str(), r)) {
    error = "no artefact rule named " + value + " (--explain lists them)";
    return false;
  }
  o.rules.off[static_cast<int>(r)] = true;
  return true;
}

// A whole number from 1 to `most`.
bool count_in(const std::string& value, long long most, long long& n) {
  char* end;
  // strtoll leaves `end` at the first character it did not use, so "16x" is refused by *end. A
  // number too large comes back as LLONG_MAX: above the window's limit of 200, but within that of
  // --max-steps.
  n = std::strtoll(value.c_str(), &end, 10);
  return !value.empty() && !*end && n >= 1 && n <= most;
}

bool set_window(const std::string& name, const std::string& value, diverge_options& o,
                std::string& error) {
  long long n;
  if (!count_in(value, 200, n))
    error = name + " takes a number from 1 to 200";
  else
    o.window = static_cast<int>(n);
  return error.empty();
}

bool set_max_steps(const std::string& name, const std::string& value, diverge_options& o,
                   std::string& error) {
  long long n;
  if (!count_in(value, LLONG_MAX, n))
    error = name + " takes a number above 0";
  else
    o.max_steps = n;
  return error.empty();
}

// parse_option searches this table by exact name; a new option with a value needs a row here, a
// setter and a line in the usage text.
constexpr struct {
  const char* name;
  option_setter set;
} valued_options[] = {
    {"--bin-dir", set_text<&diverge_options::bin_dir>},
    {"--reference", set_text<&diverge_options::reference>},
    {"--subject-program", set_text<&diverge_options::subject_program>},
    {"--stub-args", set_text<&diverge_options::stub_args>},
    {"--json", set_text<&diverge_options::json_path>},
    {"--solo", set_solo},
    {"--without-rule", set_rule_off},
    {"--window", set_window},
    {"--max-steps", set_max_steps},
};

// The option at args[i], with its value if it takes one (then i moves on to it).
bool parse_option(int count, char** args, int& i, diverge_options& o, std::string& error) {
  const std::string name = args[i];
  if (name == "--run")
    o.run_command = true;
  else if (name == "--explain")
    o.explain = true;
  else {
    for (const auto& option : valued_options) {
      if (name != option.name) continue;
      if (i + 1 >= count) {
        error = name + " needs a value";
        return false;
      }
      // The next word is the value whatever it looks like, so that --stub-args can take text
      // starting with a dash. With i at 0 for "--window 8 ROW", the value is args[1] and i is left
      // at 1; parse's loop then goes on to ROW.
      return option.set(name, args[++i], o, error);
    }
    error = "unknown option " + name;
    return false;
  }
  return true;
}

bool parse(int count, char** args, diverge_options& o, std::string& error) {
  for (int i = 0; i < count; ++i) {
    const std::string a = args[i];
    if (a == "--") {
      // The first "--" ends the parsing, even among the arguments of a --run program; what follows
      // is the tool's, untouched.
      o.tool.assign(args + i + 1, args + count);
      break;
    }
    // Once --run has its program, later words are that program's arguments even if they start with
    // "--", so diverge's own options must come before it. After a ROW, options are still read as
    // options.
    const bool program_arguments = !o.positional.empty() && o.run_command;
    if (program_arguments || a.rfind("--", 0) != 0)
      o.positional.push_back(a);
    else if (!parse_option(count, args, i, o, error))
      return false;
  }
  if (o.positional.empty()) {
    error = o.run_command ? "--run needs a program" : "no row named";
    return false;
  }
  if (o.tool.empty()) {
    error = "no tool: give it after --";
    return false;
  }
  return true;
}

std::string joined(const std::vector<std::string>& words) {
  std::string text;
  for (const auto& w : words)
    text += (text.empty() ? "" : " ") + w;
  return text;
}

// Two different tools diverge falsely within a few steps (a call one ran
// as a unit that the other steps into, a PLT jump across two layouts):
// the pair is refused, with why.
std::string two_tools_refusal(const lockstep_settings& s) {
  return "the reference under '" + joined(s.reference.tool) + "' and the subject under '" +
         joined(s.subject.tool) +
         "': two different tools are not compared (calls one tool runs as a unit, the other "
         "steps into; code laid out apart), which diverges where both are right; give "
         "--reference the subject's tool, word for word, or leave it out for the native "
         "reference";
}

// The reference and subject plans of a row of the table.
bool plan_row(const diverge_options& d, lockstep_settings& s, std::string& stdin_bytes,
              std::string& error) {
  options o;
  o.bin_dir = d.bin_dir;
  // The first positional is the row's name; only those after it are case files.
  o.case_files.assign(d.positional.begin() + 1, d.positional.end());
  if (settle_inputs(o) != 0) {
    error = "no table to take the row from";
    return false;
  }
  std::vector<known_answer_case> table;
  // All the files are read before the row is looked for, so an unreadable one fails the run even
  // when the row is in another.
  for (const auto& f : o.case_files)
    if (!read_case_file(f, table, error)) return false;
  for (auto& c : table) {
    if (c.name != d.positional[0]) continue;
    // Done before the row is copied, so that the plan takes the arguments and environment as this
    // leaves them. The first row of that name is the one used.
    place_out_dir(c, o.bin_dir);
    s.reference.program = c.argv;
    s.reference.program[0] = o.bin_dir + "/" + c.argv[0];
    s.reference.env = c.env;
    stdin_bytes = c.stdin_bytes;
    return true;
  }
  error = "no row named " + d.positional[0] + " in the table";
  return false;
}

// Returns the exit status. `json_out`, where given, is filled only once a run has ended without an
// interrupt; on an earlier return it is left as it was.
int run(const diverge_options& d, nlohmann::json* json_out = nullptr) {
  lockstep_settings s;
  s.window = d.window;
  s.max_steps = d.max_steps;
  s.rules = d.rules;
  s.solo = d.solo;
  std::string stdin_bytes, error;
  if (d.run_command) {
    s.reference.program = d.positional;
    s.reference.program[0] = program_file(d.positional[0]);
  } else if (!plan_row(d, s, stdin_bytes, error)) {
    std::fprintf(stderr, "known-answers diverge: %s\n", error.c_str());
    return 2;
  }
  // Copied only now that the reference's program has its full path. --subject-program then
  // replaces the first word alone, so both sides keep the same arguments.
  s.subject.program = s.reference.program;
  s.subject.env = s.reference.env;
  if (!d.subject_program.empty()) s.subject.program[0] = absolute(d.subject_program);
  s.reference_file = s.reference.program[0];
  s.subject_file = s.subject.program[0];
  s.reference.role = "reference";
  s.subject.role = "subject";
  s.reference.tool = words_of(d.reference);
  s.subject.tool = d.tool;
  s.subject.stub_args = d.stub_args;
  // Only whether a stub is found matters here; `kind` is dropped. Both plans must have their tool
  // and stub_args by this point.
  for (auto* plan : {&s.reference, &s.subject}) {
    stub_kind kind;
    if (!stub_for(*plan, kind, error)) {
      std::fprintf(stderr, "known-answers diverge: %s\n", error.c_str());
      return 2;
    }
  }
  // The words are compared one by one, so the same tool with one argument changed counts as
  // another tool.
  if (!s.reference.tool.empty() && s.reference.tool != s.subject.tool) {
    std::fprintf(stderr, "known-answers diverge: %s\n", two_tools_refusal(s).c_str());
    return 2;
  }
  if (!d.json_path.empty()) {
    // Tried before the run, so that a long one is not lost to a path that cannot be written.
    // Append mode leaves an earlier result whole until the new one replaces it.
    std::ofstream writable(d.json_path, std::ios::app);
    if (!writable) {
      std::fprintf(stderr, "known-answers diverge: cannot write %s\n", d.json_path.c_str());
      return 2;
    }
  }
  // Must live until run returns: the sides' folders and the stdin file are inside it.
  const scratch_folder work("known-answers-diverge", false);
  if (work.path().empty()) {
    std::fprintf(stderr, "known-answers diverge: cannot make a folder in %s\n",
                 temporary_base().c_str());
    return 2;
  }
  const std::string& folder = work.path();
  s.reference.folder = folder + "/reference";
  s.subject.folder = folder + "/subject";
  std::filesystem::create_directory(s.reference.folder);
  std::filesystem::create_directory(s.subject.folder);
  if (!stdin_bytes.empty()) {
    // The stream is a temporary, closed at the end of this statement, so the bytes are in the file
    // before a side opens it. Both sides are given the same path.
    std::ofstream(folder + "/stdin", std::ios::binary) << stdin_bytes;
    s.reference.stdin_path = s.subject.stdin_path = folder + "/stdin";
  }
  lockstep_result r = run_lockstep(s);
  // Both sides were ended by a signal: nothing of the run is reported, and
  // the folder goes on the way out.
  if (interrupting_signal()) return 2;
  print_result(r, d.explain, stdout);
  std::fflush(stdout);
  if (json_out) *json_out = result_json(r);
  if (!d.json_path.empty()) {
    std::ofstream out(d.json_path, std::ios::trunc);
    out << result_json(r).dump(2) << "\n";
    if (!out) {
      std::fprintf(stderr, "known-answers diverge: cannot write %s\n", d.json_path.c_str());
      return 2;
    }
  }
  switch (r.verdict) {
    case lockstep_result::same:
      return 0;
    case lockstep_result::diverged:
      return 1;
    case lockstep_result::could_not_run:
      return 2;
    case lockstep_result::bounded:
      return 3;
  }
  // Reached only if the verdict is none of the enumerators; the switch has no default, so that a
  // compiler can warn of one left out.
  return 2;
}

}  // namespace

bool diverge_available() {
  return true;
}

// Goes round parse and its checks, so the caller must give a tool itself. The reference is native,
// and the window, step limit and rules are the defaults. The report is still printed to stdout,
// and no signal is raised again here.
int diverge_row(const std::string& row, const std::string& bin_dir,
                const std::vector<std::string>& case_files, const std::vector<std::string>& tool,
                nlohmann::json& result) {
  diverge_options d;
  d.positional.push_back(row);
  d.positional.insert(d.positional.end(), case_files.begin(), case_files.end());
  d.bin_dir = bin_dir;
  d.tool = tool;
  return run(d, &result);
}

int diverge_command(int count, char** args) {
  // Help is known only as the sole argument; beside others, --help is an unknown option and -h a
  // positional.
  if (count == 1 && (std::strcmp(args[0], "--help") == 0 || std::strcmp(args[0], "-h") == 0)) {
    std::fputs(diverge_usage, stdout);
    return 0;
  }
  diverge_options d;
  std::string error;
  if (!parse(count, args, d, error)) return usage_error(error);
  // Must come before run, which starts the sides: an interrupt is then noted for
  // interrupting_signal, and run can return and clear its folder.
  end_started_on_interrupt();
  const int status = run(d);
  if (const int signal_number = interrupting_signal()) {
    std::fprintf(stderr, "known-answers diverge: stopped by SIG%s; both sides ended\n",
                 sigabbrev_np(signal_number));
    std::fflush(stderr);
    // With the default action back, raising the signal ends this process by it, so that a calling
    // shell sees an interrupted command rather than exit status 2. run has returned by now, so its
    // scratch folder has been dealt with.
    std::signal(signal_number, SIG_DFL);
    std::raise(signal_number);
  }
  return status;
}
