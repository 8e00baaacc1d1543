/* machine-exit-status: says so and ends with status 135, which has the
 * high bit of the status byte set. A tool that hands back only seven bits
 * of it gives 7. */
#include <stdio.h>

int main(void) {
  puts("exit status 135");
  return 135;
}
