// Where the stubs' branches go, read from their decoded code: each stub's
// exits into the right copy of the shared exit sequences, its fall-back to
// the right stub's exported address, every branch relative and inside the
// library's code.
#pragma once
#include <stdint.h>

#include "elf_image.h"

struct offset_name {
    char text[96];
};

// Image offset OFF as a person reads it: the exit label or exported symbol
// at it, or the nearest exported symbol below plus the distance, with the
// image offset itself, e.g. "_G_lookup_ret_local+0x71 (0xa21)".
offset_name name_offset(const symbols &dyn, const symbols &all, uint32_t off);

void check_branches(const elf_file &f, const symbols &dyn, const symbols &all);
