// LD_PRELOAD interposer for the probe tests.
//
// Counts the calls that the main executable itself makes to getuid, malloc,
// free, puts and sqrt (calls from the C library, the dynamic loader or start-up
// code are not counted: only return addresses inside the executable's own
// loaded segments are), and writes the counts at exit to the file named by
// PROBE_COUNTS, one "name value" line each:
//   getuid N, malloc32 N, malloc_other N, free N, puts N, puts_result R, sqrt N
// puts_result is what the last counted puts returned.
//
// Two more variables change the run, for the failure tests:
//   PROBE_FAIL_MALLOC=1       the executable's own malloc requests return null
//   PROBE_UNBUFFERED_STDOUT=1 stdout is made unbuffered before main, so that
//                             puts itself sees a failing write
//
// It never writes to the standard streams and opens no file before main
// has returned, so that a closed descriptor 1 stays closed for the program.
#include <dlfcn.h>
#include <fcntl.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <unistd.h>

#include "executable_range.h"

extern "C" void* __libc_malloc(size_t size);
extern "C" void __libc_free(void* block);

namespace {

struct call_counts {
  unsigned long getuid;
  unsigned long malloc32;
  unsigned long malloc_other;
  unsigned long free;
  unsigned long puts;
  int puts_result;
  unsigned long sqrt;
};

call_counts counts;
bool fail_malloc;
uid_t (*next_getuid)();
int (*next_puts)(const char*);
double (*next_sqrt)(double);

bool env_set(const char* name) {
  const char* value = getenv(name);
  return value && strcmp(value, "1") == 0;
}

__attribute__((constructor)) void start_counting() {
  next_getuid = reinterpret_cast<uid_t (*)()>(dlsym(RTLD_NEXT, "getuid"));
  next_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
  fail_malloc = env_set("PROBE_FAIL_MALLOC");
  if (env_set("PROBE_UNBUFFERED_STDOUT")) setvbuf(stdout, nullptr, _IONBF, 0);
  note_executable();
}

void write_line(int fd, const char* name, long value) {
  char line[64];
  int length = snprintf(line, sizeof line, "%s %ld\n", name, value);
  if (write(fd, line, length) != length) _exit(125);
}

__attribute__((destructor)) void report_counts() {
  const char* path = getenv("PROBE_COUNTS");
  if (!path) return;
  int fd = open(path, O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
  if (fd < 0) _exit(125);
  write_line(fd, "getuid", counts.getuid);
  write_line(fd, "malloc32", counts.malloc32);
  write_line(fd, "malloc_other", counts.malloc_other);
  write_line(fd, "free", counts.free);
  write_line(fd, "puts", counts.puts);
  write_line(fd, "puts_result", counts.puts_result);
  write_line(fd, "sqrt", counts.sqrt);
  close(fd);
}

}  // namespace

extern "C" uid_t getuid() {
  if (from_executable(__builtin_return_address(0))) ++counts.getuid;
  if (!next_getuid)  // called before the constructor
    return syscall(SYS_getuid32);
  return next_getuid();
}

extern "C" void* malloc(size_t size) {
  if (from_executable(__builtin_return_address(0))) {
    ++(size == 32 ? counts.malloc32 : counts.malloc_other);
    if (fail_malloc) return nullptr;
  }
  return __libc_malloc(size);
}

extern "C" void free(void* block) {
  if (from_executable(__builtin_return_address(0))) ++counts.free;
  __libc_free(block);
}

extern "C" int puts(const char* text) {
  if (!next_puts)  // called before the constructor
    next_puts = reinterpret_cast<int (*)(const char*)>(dlsym(RTLD_NEXT, "puts"));
  int result = next_puts(text);
  if (from_executable(__builtin_return_address(0))) {
    ++counts.puts;
    counts.puts_result = result;
  }
  return result;
}

extern "C" double sqrt(double x) {
  if (from_executable(__builtin_return_address(0))) ++counts.sqrt;
  if (!next_sqrt)  // resolved at the first call: only a program that loads libm calls it
    next_sqrt = reinterpret_cast<double (*)(double)>(dlsym(RTLD_NEXT, "sqrt"));
  return next_sqrt(x);
}
