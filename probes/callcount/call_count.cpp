// libcallcount.so: an LD_PRELOAD library for the known-answer table that
// counts the program's own calls of getuid, malloc (by requested size) and
// free, and writes them to standard error at exit in one line:
//   callcount: getuid=N malloc=SIZE:N,SIZE:N... free=N
// sizes ascending, "malloc=none" when there was no call. Calls made by the
// C library, the loader or start-up code are not counted, so the line is
// the same under any tool that runs the program faithfully. It changes
// nothing else: every call goes on to the C library.
#include <dlfcn.h>
#include <stdio.h>
#include <sys/syscall.h>
#include <unistd.h>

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

__attribute__((constructor)) void start_counting() {
  next_getuid = reinterpret_cast<uid_t (*)()>(dlsym(RTLD_NEXT, "getuid"));
  note_executable();
}

// One write, so that the line cannot interleave with anything else.
__attribute__((destructor)) void report_counts() {
  char line[128 + kept_sizes * 24];
  int length = snprintf(line, sizeof line, "callcount: getuid=%lu malloc=", getuid_calls);
  if (malloc_calls[0].calls == 0 && other_size_calls == 0)
    length += snprintf(line + length, sizeof line - length, "none");
  for (int k = 0; k < kept_sizes && malloc_calls[k].calls > 0; ++k)
    length += snprintf(line + length, sizeof line - length, "%s%zu:%lu", k ? "," : "",
                       malloc_calls[k].size, malloc_calls[k].calls);
  if (other_size_calls > 0)
    length += snprintf(line + length, sizeof line - length, ",other:%lu", other_size_calls);
  length += snprintf(line + length, sizeof line - length, " free=%lu\n", free_calls);
  ssize_t ignored = write(STDERR_FILENO, line, length);
  (void)ignored;  // with standard error gone there is nobody to tell
}

}  // namespace

extern "C" uid_t getuid() {
  if (from_executable(__builtin_return_address(0))) ++getuid_calls;
  if (!next_getuid)  // called before the constructor
    return syscall(SYS_getuid32);
  return next_getuid();
}

extern "C" void* malloc(size_t size) {
  if (from_executable(__builtin_return_address(0))) count_malloc(size);
  return __libc_malloc(size);
}

extern "C" void free(void* block) {
  if (from_executable(__builtin_return_address(0))) ++free_calls;
  __libc_free(block);
}
