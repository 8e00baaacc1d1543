/* capability-preload: says whether libcapability-preload.so was preloaded
 * into it and its malloc is the one the program calls. The marker and the
 * count are weak references that only the preloaded library defines. When
 * either is not so, the preload does not reach the program: status 77,
 * with what was found on standard error. */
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
    fputs("preloaded, but the program's malloc does not reach it\n", stderr);
    return 77;
  }
  puts(capability_preload_marker);
  return 0;
}
