/* capability-preload: says whether libcapability-preload.so was preloaded
 * into it. The marker is a weak reference that only a preloaded library
 * defines. */
#include <stdio.h>

extern const char capability_preload_marker[] __attribute__((weak));

int main(void) {
  if (!capability_preload_marker) {
    puts("not preloaded");
    return 1;
  }
  puts(capability_preload_marker);
  return 0;
}
