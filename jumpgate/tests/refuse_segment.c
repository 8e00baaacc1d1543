/* Preloaded into the checker: every set_thread_area call of a process
 * after the first REFUSE_SEGMENT_AFTER fails, as where the kernel has no
 * segment entry to spare, so that a thread cannot be given its gs slot
 * segment. The count starts afresh in each child, which inherits it. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <sys/syscall.h>

static int calls;

long syscall(long number, ...) {
  va_list ap;
  va_start(ap, number);
  long a[6];
  for (int i = 0; i < 6; ++i)
    a[i] = va_arg(ap, long);
  va_end(ap);
  const char* after = getenv("REFUSE_SEGMENT_AFTER");
  if (number == SYS_set_thread_area && after && ++calls > atoi(after)) {
    errno = ESRCH;
    return -1;
  }
  long (*real)(long, ...) = (long (*)(long, ...))dlsym(RTLD_NEXT, "syscall");
  return real(number, a[0], a[1], a[2], a[3], a[4], a[5]);
}
