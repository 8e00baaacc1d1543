/* capability-map-table: maps the dispatch table's range at its fixed
 * address, as the checker and every caller must, without replacing what a
 * tool may have put there. A mapping refused or moved elsewhere shows that
 * the tool keeps that range: status 77, with the reason on standard error. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

#include "jumpgate.h"

int main(void) {
  void* want = (void*)JUMPGATE_TABLE_ADDR;
  void* got = mmap(want, JUMPGATE_TABLE_SIZE, PROT_READ | PROT_WRITE,
                   MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (got == MAP_FAILED) {
    fprintf(stderr, "mmap at %p: %s\n", want, strerror(errno));
    return 77;
  }
  if (got != want) {
    fprintf(stderr, "mmap at %p gave %p\n", want, got);
    return 77;
  }
  ((volatile char*)got)[JUMPGATE_TABLE_SIZE - 1] = 1;
  printf("%p\n", got);
  return 0;
}
