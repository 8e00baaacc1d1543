// The library's 32-bit x86 code, one instruction at a time, decoded by
// Zydis and sorted into the few kinds that the image rules care about,
// with an AT&T disassembly for the lines people read.
#pragma once
#include <stddef.h>
#include <stdint.h>

enum insn_kind {
  insn_other,             // anything not listed below
  insn_padding,           // a no-op of any length, or 00 00
  insn_breakpoint,        // int3: padding that traps when run
  insn_cond_branch,       // jcc, jecxz, loop*: TARGET if taken, else on
  insn_jump,              // jmp to TARGET
  insn_jump_register,     // jmp *%reg: the block path
  insn_jump_target_slot,  // jmp *%gs:target_slot: the normal path
  insn_jump_memory,       // any other indirect jump through memory
  insn_far,               // far jump or call, iret: leaves the segment
  insn_call,
  insn_return,
  insn_exit_syscall,  // int $0x80
};

struct insn {
  uint32_t at = 0;      // image offset
  unsigned length = 0;  // 0: nothing decodable at AT
  insn_kind kind = insn_other;
  bool relative = false;    // a direct branch given as a displacement
  uint32_t target = 0;      // direct branches: image offset of the target
  bool single_nop = false;  // exactly one 0x90 byte
  bool long_nop = false;    // a 15-byte no-op
  char mnemonic[16] = "";
  char text[96] = "";  // e.g. "jz 0x63a"
};

// Decodes the instruction at image offset AT from the AVAIL bytes at P.
// Targets and addresses in TEXT are image offsets.
insn decode_insn(const uint8_t* p, size_t avail, uint32_t at);
