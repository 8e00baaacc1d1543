/* capability-preload: says whether libcapability-preload.so was preloaded
 * into it. The marker is a weak reference that only the preloaded library
 * defines. When it is not there, the preload does not reach the program:
 * status 77, with that on standard error. */
#include <stdio.h>

extern const char capability_preload_marker[] __attribute__((weak));

int main(void) {
  if (!capability_preload_marker) {
    fputs("the library was not preloaded\n", stderr);
    return 77;
  }
  puts(capability_preload_marker);
  return 0;
}
