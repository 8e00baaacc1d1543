/* libtwo-processors.so: preloaded into stackflip by one row of the table,
 * a stand-in for the C library's sysconf that reports two online
 * processors and passes every other query on to the library's own. */
#define _GNU_SOURCE
#include <dlfcn.h>
#include <unistd.h>

long sysconf(int name) {
  if (name == _SC_NPROCESSORS_ONLN) return 2;
  long (*library_sysconf)(int) = (long (*)(int))dlsym(RTLD_NEXT, "sysconf");
  return library_sysconf(name);
}
