/* capability-run: prints one fixed line and exits with a fixed status that
 * no tool gives on its own. Run under a tool before anything else, it
 * shows whether the tool runs a program of ours at all and hands back what
 * the program wrote and its status as they were: a tool that runs nothing,
 * or loses the output or the status, would otherwise pass every row that
 * expects no output and status 0. */
#include <stdio.h>

int main(void) {
  puts("ran");
  return 7;
}
