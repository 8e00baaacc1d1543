/* libcapability-preload.so: the library capability-preload looks for. It
 * also stands in for malloc, as a counting preload does, so that a tool
 * which puts its own malloc in place of every library's is found out. */
#include <stddef.h>

void* __libc_malloc(size_t size);

const char capability_preload_marker[] = "preloaded";
int capability_preload_malloc_calls;

void* malloc(size_t size) {
  ++capability_preload_malloc_calls;
  return __libc_malloc(size);
}
