/* jg_scratch.h - the entry state that jg_enter (jg_caller.c) writes into
 * the thread's gs segment and jg_enter_raw (jg_enter.S) loads from there
 * just before the jump. It lies below the slots, which start at
 * JUMPGATE_SLOTS_BEGIN, in bytes that the stubs never read.
 * Usable from C and GNU assembler. */
#ifndef JG_SCRATCH_H
#define JG_SCRATCH_H

#include "jumpgate.h"

#define JG_SCRATCH_EAX    0x00
#define JG_SCRATCH_ECX    0x04
#define JG_SCRATCH_EDX    0x08
#define JG_SCRATCH_EBX    0x0c
#define JG_SCRATCH_ESP    0x10
#define JG_SCRATCH_EBP    0x14
#define JG_SCRATCH_ESI    0x18
#define JG_SCRATCH_EDI    0x1c
#define JG_SCRATCH_EFLAGS 0x20
#define JG_SCRATCH_ENTRY  0x24
#define JG_SCRATCH_END    0x28

#ifndef __ASSEMBLER__
_Static_assert(JG_SCRATCH_END <= JUMPGATE_SLOTS_BEGIN,
               "the entry state must stay clear of the slots");
#endif
#endif
