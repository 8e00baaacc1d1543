/* capability-sse2: executes one SSE2 instruction (a double-precision add) and
 * says so. A tool without SSE2 stops it with SIGILL before the line. */
#include <stdio.h>

int main(void) {
  __asm__ volatile("addsd %xmm0, %xmm0");
  puts("sse2");
  return 0;
}
