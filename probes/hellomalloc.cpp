// hellomalloc: one 32-byte heap allocation, never used and never freed,
// then one line on standard output; the exit status is what puts returned.
#include <stdio.h>
#include <stdlib.h>

int main() {
  void* block = malloc(32);
  // The compiler knows malloc and would delete an allocation whose result
  // is unused. Handing the pointer to an opaque statement that may read or
  // write memory keeps the call, here beside it, whatever the build flags.
  asm volatile("" : : "r"(block) : "memory");
  return puts("hello, world!");
}
