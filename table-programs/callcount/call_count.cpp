// libcallcount.so: an LD_PRELOAD library for the known-answer table that
// counts the program's own calls of getuid, malloc (by requested size) and
// free, and writes them to standard error at exit in one line:
//   callcount: getuid=N malloc=SIZE:N,SIZE:N... free=N
// sizes ascending, "malloc=none" when there was no call. Calls made by the
// C library, the loader or start-up code are not counted, so the line is
// the same under any tool that runs the program faithfully. It changes
// nothing else: every call goes on to the C library.
//
// Built with CALLCOUNT_TEST_SWITCHES (the tests' build, never shipped) it
// also counts puts (and what the last one returned) and sqrt, adding
// " puts=N puts_result=R sqrt=N" to the line, and takes three variables:
//   CALLCOUNT_REPORT=FILE         the line goes to FILE, opened only after
//                                 main has returned, instead of standard
//                                 error: the program's streams stay its own
//   CALLCOUNT_FAIL_MALLOC=1       the program's own malloc requests return null
//   CALLCOUNT_UNBUFFERED_STDOUT=1 stdout is made unbuffered before main, so
//                                 that puts itself sees a failing write
#include <dlfcn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>
#if CALLCOUNT_TEST_SWITCHES
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#endif

#include "executable_range.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

namespace {

struct size_count {
  size_t size;
  unsigned long calls;
};

// Distinct request sizes kept apart; the probes make one request, so a
// program with more shows as "other" beyond these.
constexpr int kept_sizes = 16;

unsigned long getuid_calls, free_calls, other_size_calls;
size_count malloc_calls[kept_sizes];  // ascending by size, calls > 0 in use
uid_t (*next_getuid)();

void count_malloc(size_t size) {
  int at = 0;
  while (at < kept_sizes && malloc_calls[at].calls > 0 && malloc_calls[at].size < size)
    ++at;
  if (at < kept_sizes && malloc_calls[at].calls > 0 && malloc_calls[at].size == size) {
    ++malloc_calls[at].calls;
    return;
  }
  if (at == kept_sizes || malloc_calls[kept_sizes - 1].calls > 0) {
    ++other_size_calls;
    return;
  }
  for (int k = kept_sizes - 1; k > at; --k)
    malloc_calls[k] = malloc_calls[k - 1];
  malloc_calls[at] = {size, 1};
}

#if CALLCOUNT_TEST_SWITCHES
unsigned long puts_calls, sqrt_calls;
int last_puts_result;
bool fail_malloc;
int (*next_puts)(const char*);
double (*next_sqrt)(double);

bool switched_on(const char* name) {
  const char* value = getenv(name);
  return value && strcmp(value, "1") == 0;
}

void read_switches() {
  next_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
  fail_malloc = switched_on("CALLCOUNT_FAIL_MALLOC");
  if (switched_on("CALLCOUNT_UNBUFFERED_STDOUT")) setvbuf(stdout, nullptr, _IONBF, 0);
}

// Where the line goes; a report file that cannot be made ends the program
// with 125, which no probe returns.
int report_descriptor() {
  const char* path = getenv("CALLCOUNT_REPORT");
  if (!path) return STDERR_FILENO;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) _exit(125);
  return fd;
}
#else
void read_switches() {}
int report_descriptor() {
  return STDERR_FILENO;
}
#endif

__attribute__((constructor)) void start_counting() {
  next_getuid = reinterpret_cast<uid_t (*)()>(dlsym(RTLD_NEXT, "getuid"));
  read_switches();
  note_executable();
}

// One write, so that the line cannot interleave with anything else.
__attribute__((destructor)) void report_counts() {
  char line[192 + kept_sizes * 24];
  int length = snprintf(line, sizeof line, "callcount: getuid=%lu malloc=", getuid_calls);
  if (malloc_calls[0].calls == 0 && other_size_calls == 0)
    length += snprintf(line + length, sizeof line - length, "none");
  for (int k = 0; k < kept_sizes && malloc_calls[k].calls > 0; ++k)
    length += snprintf(line + length, sizeof line - length, "%s%zu:%lu", k ? "," : "",
                       malloc_calls[k].size, malloc_calls[k].calls);
  if (other_size_calls > 0)
    length += snprintf(line + length, sizeof line - length, ",other:%lu", other_size_calls);
  length += snprintf(line + length, sizeof line - length, " free=%lu", free_calls);
#if CALLCOUNT_TEST_SWITCHES
  length += snprintf(line + length, sizeof line - length, " puts=%lu puts_result=%d sqrt=%lu",
                     puts_calls, last_puts_result, sqrt_calls);
#endif
  length += snprintf(line + length, sizeof line - length, "\n");
  int fd = report_descriptor();
  ssize_t ignored = write(fd, line, length);
  (void)ignored;  // with standard error gone there is nobody to tell
  if (fd != STDERR_FILENO) close(fd);
}

}  // namespace

extern "C" uid_t getuid() {
  if (from_executable(__builtin_return_address(0))) ++getuid_calls;
  if (!next_getuid)  // called before the constructor
    return syscall(SYS_getuid32);
  return next_getuid();
}

extern "C" void* malloc(size_t size) {
  if (from_executable(__builtin_return_address(0))) {
    count_malloc(size);
#if CALLCOUNT_TEST_SWITCHES
    if (fail_malloc) return nullptr;
#endif
  }
  return __libc_malloc(size);
}

extern "C" void free(void* block) {
  if (from_executable(__builtin_return_address(0))) ++free_calls;
  __libc_free(block);
}

#if CALLCOUNT_TEST_SWITCHES
extern "C" int puts(const char* text) {
  if (!next_puts)  // called before the constructor
    next_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
  int result = next_puts(text);
  if (from_executable(__builtin_return_address(0))) {
    ++puts_calls;
    last_puts_result = result;
  }
  return result;
}

extern "C" double sqrt(double x) {
  if (from_executable(__builtin_return_address(0))) ++sqrt_calls;
  if (!next_sqrt)  // resolved at the first call: only a program that loads libm calls it
    next_sqrt = reinterpret_cast<double (*)(double)>(dlsym(RTLD_NEXT, "sqrt"));
  return next_sqrt(x);
}
#endif
