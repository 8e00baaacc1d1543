/*
 * Works out the size of the block an allocator call returns from its name and first two arguments.
 */
#include "replaced_calls.h"

#include <algorithm>
#include <initializer_list>

uint32_t allocated_bytes(const std::string& function, const uint32_t arguments[2]) {
  auto is = [&](std::initializer_list<const char*> names) {
    return std::ranges::any_of(names, [&](const char* n) {
      // A name also matches in its prefixed form: "malloc" takes in "__libc_malloc".
      return function == n || function == std::string("__libc_") + n;
    });
  };
  if (is({"malloc", "valloc", "pvalloc"}) || function == "_Znwj" || function == "_Znaj")
    return arguments[0];
  if (is({"calloc"})) return arguments[0] * arguments[1];
  if (is({"realloc", "memalign", "aligned_alloc"})) return arguments[1];
  return 0;
}
