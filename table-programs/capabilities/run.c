/* capability-run: prints one fixed line and exits with a fixed status that
 * no tool gives on its own. Run under a tool before anything else, it
 * shows whether the tool runs a program of ours at all and hands back what
 * the program wrote and its status as they were: a tool that runs nothing,
 * or loses the output or the status, would otherwise pass every row that
 * expects no output and status 0. The status is above 127, so that a tool
 * which keeps only its low seven bits is found out too, and above 192, so
 * that it is no shell's report of a death by a signal (128 + N). */
#include <stdio.h>

int main(void) {
  puts("ran");
  return 200;
}
