/* capability-sse: executes one SSE instruction (a register clear) and
 * says so. A tool without SSE stops it with SIGILL before the line. */
#include <stdio.h>

int main(void) {
  __asm__ volatile("xorps %xmm0, %xmm0");
  puts("sse");
  return 0;
}
