/* capability-avx: executes one AVX instruction (a 256-bit register clear)
 * and says so. A tool without AVX stops it with SIGILL before the line. */
#include <stdio.h>

int main(void) {
  __asm__ volatile("vxorps %ymm0, %ymm0, %ymm0\n\tvzeroupper");
  puts("avx");
  return 0;
}
