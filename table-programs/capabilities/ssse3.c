/* capability-ssse3: executes one SSSE3 instruction (a byte shuffle) and
 * says so. A tool without SSSE3 stops it with SIGILL before the line. */
#include <stdio.h>

int main(void) {
  __asm__ volatile("pshufb %xmm0, %xmm0");
  puts("ssse3");
  return 0;
}
