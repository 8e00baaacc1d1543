// faulty-tool: runs one i386 program under ptrace and makes it go wrong
// the way a faulty translator would, one kind of fault at a time, so that
// the known-answer table can be shown to catch each kind.
#include <csignal>
#include <cstdio>
#include <cstring>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include "faults.h"
#include "tracer.h"

namespace {

const char usage[] =
    "usage: faulty-tool --fault NAME [--only FILE-NAME] [--] PROGRAM [ARG...]\n"
    "       faulty-tool --list | --version\n"
    "Runs PROGRAM under ptrace with one fault; with --only, only a program of\n"
    "that file name gets it, every other runs traced but unchanged. Exits as\n"
    "the program did (status or signal), but where the fault says otherwise;\n"
    "125 for a bad command line, 126 when the program cannot be traced.\n";

int bad_usage(const char* why) {
  std::fprintf(stderr, "faulty-tool: %s\n%s", why, usage);
  return 125;
}

// Returns a pointer into `path` itself: "bin/sum" gives "sum", a name without a slash comes back
// whole, and one that ends in a slash gives an empty string.
const char* file_name(const char* path) {
  const char* slash = std::strrchr(path, '/');
  return slash ? slash + 1 : path;
}

// Ends as the program ended: its status, or its signal (without a core).
[[noreturn]] void end_as(int wait_status, const fault& f) {
  if (WIFSIGNALED(wait_status)) {
    const int sig = WTERMSIG(wait_status);
    rlimit none{0, 0};
    setrlimit(RLIMIT_CORE, &none);
    std::signal(sig, SIG_DFL);
    sigset_t just;
    sigemptyset(&just);
    sigaddset(&just, sig);
    // A blocked signal would only stay pending at the raise, and the tool would exit with a status
    // instead of dying of the signal.
    sigprocmask(SIG_UNBLOCK, &just, nullptr);
    raise(sig);
    _exit(128 + sig);
  }
  const int status = WEXITSTATUS(wait_status);
  // Only a normal exit passes through the fault's status function: with status-low-7-bits, 200
  // becomes 72.
  _exit(f.status ? f.status(status) : status);
}

}  // namespace

int main(int argc, char** argv) {
  const fault* chosen = nullptr;
  const char* only = nullptr;
  int at = 1;
  // Stops at the first argument without a dash, or just past "--", so the program's own options
  // are not read as the tool's.
  for (; at < argc && argv[at][0] == '-'; ++at) {
    const char* option = argv[at];
    if (std::strcmp(option, "--") == 0) {
      ++at;
      break;
    }
    if (std::strcmp(option, "--list") == 0) {
      for (const auto& f : faults())
        std::printf("%-26s %s\n", f.name, f.does);
      return 0;
    }
    if (std::strcmp(option, "--version") == 0) {
      std::puts("faulty-tool 1");
      return 0;
    }
    // The options that stand alone were handled above; from here on each one takes the next
    // argument.
    if (at + 1 >= argc) return bad_usage("an option without its value");
    if (std::strcmp(option, "--fault") == 0) {
      chosen = fault_named(argv[++at]);
      if (!chosen) return bad_usage("no such fault (--list names them)");
    } else if (std::strcmp(option, "--only") == 0) {
      only = argv[++at];
    } else {
      return bad_usage("unknown option");
    }
  }
  if (!chosen) return bad_usage("no --fault given");
  if (at >= argc) return bad_usage("no program given");

  // Only the last part of the program's path is compared with --only. The "none" row is
  // dereferenced unchecked, so the table must contain it.
  const fault& f =
      only && std::strcmp(file_name(argv[at]), only) != 0 ? *fault_named("none") : *chosen;
  // The table's functions of this kind do not return, so no program is started after them.
  if (f.instead) f.instead();
  const int ended = trace_program(argv + at, f);
  if (ended == -1) {
    std::fprintf(stderr, "faulty-tool: cannot trace %s\n", argv[at]);
    return 126;
  }
  end_as(ended, f);
}
