// Instruction lengths for the 32-bit x86 code that a stub library holds,
// so that the image check can find where each stub's code ends.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum insn_kind { insn_code, insn_padding };

struct insn {
    unsigned length;  // 0: not decodable here
    insn_kind kind;   // padding: int3, nop, multi-byte nop, 00 00
};

insn decode_insn(const uint8_t *p, size_t avail);

// True when P holds exactly one 15-byte no-operation instruction:
// prefixes, then 0f 1f with a memory operand.
bool is_15_byte_nop(const uint8_t *p, size_t avail);
