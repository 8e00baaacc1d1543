// Where the stubs' branches go, read from their decoded code: each stub's
// exits into the right copy of the shared exit sequences, its fall-back to
// the right stub's exported address, every branch relative and inside the
// library's code.
#pragma once
#include <stdint.h>

#include "elf32_view.h"

void check_branches(const elf_file& f, const symbols& dyn, const symbols& all);
