/*
 * Folds the main executable's PT_LOAD segments into one span, lowest start to highest end, and
 * tests return addresses against it; gaps between segments count as inside.
 */
#include "executable_range.h"

#include <link.h>
#include <stdint.h>

namespace {

uintptr_t executable_begin, executable_end;  // empty until noted

// The first object dl_iterate_phdr reports is the main executable.
int note_first_object(dl_phdr_info* info, size_t, void*) {
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)& segment = info->dlpi_phdr[i];
    if (segment.p_type != PT_LOAD) continue;
    uintptr_t begin = info->dlpi_addr + segment.p_vaddr;
    uintptr_t end = begin + segment.p_memsz;
    // Without the test for an empty span, the initial zero would stay the minimum.
    if (executable_begin == executable_end || begin < executable_begin) executable_begin = begin;
    if (end > executable_end) executable_end = end;
  }
  // Nonzero ends the iteration, so later shared objects cannot widen the span.
  return 1;
}

}  // namespace

void note_executable() {
  dl_iterate_phdr(note_first_object, nullptr);
}

bool from_executable(void* return_address) {
  uintptr_t at = reinterpret_cast<uintptr_t>(return_address);
  return at >= executable_begin && at < executable_end;
}
