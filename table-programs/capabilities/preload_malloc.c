/* capability-preload-malloc: says whether the program's malloc is the one
 * that libcapability-preload.so, preloaded, stands in with (as a counting
 * preload's is). The marker and the count are weak references that only
 * the preloaded library defines. When either is not so: status 77, with
 * what was found on standard error. */
#include <stdio.h>
#include <stdlib.h>

extern const char capability_preload_marker[] __attribute__((weak));
extern int capability_preload_malloc_calls __attribute__((weak));

int main(void) {
  if (!capability_preload_marker) {
    fputs("the library was not preloaded\n", stderr);
    return 77;
  }
  int before = capability_preload_malloc_calls;
  void* volatile block = malloc(24);
  free(block);
  if (capability_preload_malloc_calls == before) {
    fputs("the program's malloc does not reach the preloaded library\n", stderr);
    return 77;
  }
  puts("malloc preloaded");
  return 0;
}
