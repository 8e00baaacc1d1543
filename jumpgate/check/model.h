// A plain model of the five stubs: from the entry registers, the slots, the
// page_entry and the header words it predicts which exit is taken, where
// control goes and what every general register holds there.
#pragma once
#include <stdint.h>
#include "jumpgate_stubs.h"

// Indexes into machine_regs::r, in the order of struct jg_regs.
enum reg_id { r_eax, r_ecx, r_edx, r_ebx, r_esp, r_ebp, r_esi, r_edi, reg_count };
extern const char* const reg_names[reg_count];

struct machine_regs {
  uint32_t r[reg_count];
};

// What a stub sees: the target's page_entry and the block's header words.
struct stub_world {
  uint32_t target;
  page_entry entry;
  uint32_t plt_off, ret_off, ret_local_off;
  uint32_t slots[5];  // eax ecx edx esi edi, as parked
};

enum exit_kind { exit_block, exit_normal, exit_invalid };
extern const char* const exit_names[3];

struct prediction {
  exit_kind kind;
  uint32_t dest;            // block or normal path: where control goes
  machine_regs regs;        // at the destination, or at the system call
  uint32_t undefined_regs;  // bit per reg_id: any value is right
  bool reads_header;        // whether a header word of the block is read
  unsigned header_offset;   // which one (0x10, 0x18 or 0x1c)
};

prediction predict(stub_id stub, const stub_world& world, const machine_regs& entry);
