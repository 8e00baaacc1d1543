/* libtwo-processors.so: preloaded into stackflip by one row of the table,
 * a stand-in for the C library's sysconf that reports two online
 * processors and passes every other query on to the library's own. At
 * exit, once, it writes to standard error that it answered: a correct
 * program prints the same report over any number of workers, so without
 * the line a tool that drops the preload would pass the row. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

static int answered;

long sysconf(int name) {
  if (name == _SC_NPROCESSORS_ONLN) {
    answered = 1;
    return 2;
  }
  long (*library_sysconf)(int) = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  return library_sysconf(name);
}

/* One write, so that the line cannot interleave with anything else. */
__attribute__((destructor)) static void report_answer(void) {
  static const char line[] = "two-processors: answered 2 online processors\n";
  if (!answered) return;
  ssize_t ignored = write(STDERR_FILENO, line, sizeof line - 1);
  (void)ignored; /* with standard error gone there is nobody to tell */
}
