/*
 * Replays each stub's register writes in order on a copy of the entry registers, until one of
 * three exits is reached. Lookups that read a header word may fall back to the plain lookup, which
 * then writes over what they left. The order of assignments therefore matters: a value that no
 * later step replaces is part of the prediction.
 */
#include "model.h"

const char* const reg_names[reg_count] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};
const char* const exit_names[3] = {"block path", "normal path", "invalid path"};

namespace {

uint32_t entry_address(uint32_t target) {
  return JUMPGATE_TABLE_ADDR + (target >> JUMPGATE_PAGE_SHIFT) * JUMPGATE_ENTRY_SIZE;
}

// Models a 16-bit load, which leaves the upper half alone: 0x12345678 with 0x0010 becomes
// 0x12340010.
uint32_t set_low16(uint32_t reg, uint16_t v) {
  return (reg & 0xffff0000u) | v;
}

// Five registers return to their parked values; ebx, esp and ebp still hold their entry values,
// since no lookup writes them.
void normal_path(const stub_world& w, prediction& p) {
  p.kind = exit_normal;
  p.regs.r[r_eax] = w.slots[0];
  p.regs.r[r_ecx] = w.slots[1];
  p.regs.r[r_edx] = w.slots[2];
  p.regs.r[r_esi] = w.slots[3];
  p.regs.r[r_edi] = w.slots[4];
  p.dest = w.target;
}

// On i386 Linux, eax 1 selects the exit system call and ebx carries its status. The lookup's
// leftovers in ecx, edx and esi are not to be compared.
void invalid_path(prediction& p) {
  p.kind = exit_invalid;
  p.regs.r[r_eax] = 1;
  p.regs.r[r_ebx] = JUMPGATE_INVALID_STATUS;
  p.undefined_regs |= 1u << r_ecx | 1u << r_edx | 1u << r_esi;
}

void block_path(uint32_t dest, prediction& p) {
  p.kind = exit_block;
  p.dest = dest;
}

// _G_lookup (local = false) and _G_lookup_local (local = true).
void plain_lookup(bool local, const stub_world& w, prediction& p) {
  uint32_t* r = p.regs.r;
  r[r_edx] = entry_address(w.target);
  r[r_ecx] = w.entry.block_addr;
  if (r[r_ecx] == 0) return invalid_path(p);
  r[r_esi] = local ? w.entry.local_jmp_off : w.entry.jmp_off;
  if (r[r_esi] == 0) return normal_path(w, p);
  r[r_ecx] += r[r_esi];
  block_path(r[r_ecx], p);
}

void read_header(unsigned offset, prediction& p) {
  p.reads_header = true;
  p.header_offset = offset;
}

// Tests jmp_off but falls back to the local lookup, so a page with jmp_off set and local_jmp_off 0
// ends on the normal path. The fallback leaves the header word in eax unless its exit overwrites
// it.
void lookup_ret(const stub_world& w, prediction& p) {
  uint32_t* r = p.regs.r;
  r[r_eax] = entry_address(w.target);
  r[r_ecx] = w.entry.block_addr;
  if (r[r_ecx] == 0) return invalid_path(p);
  r[r_edx] = set_low16(r[r_edx], w.entry.jmp_off);
  if (w.entry.jmp_off == 0) return normal_path(w, p);
  read_header(JUMPGATE_BLOCK_RET_OFF, p);
  r[r_eax] = w.ret_off;
  if (r[r_eax] == JUMPGATE_RET_OFF_ABSENT) return plain_lookup(true, w, p);
  r[r_ecx] += r[r_eax];
  block_path(r[r_ecx], p);
}

void lookup_ret_local(const stub_world& w, prediction& p) {
  uint32_t* r = p.regs.r;
  r[r_eax] = entry_address(w.target);
  r[r_ecx] = w.entry.block_addr;
  if (r[r_ecx] == 0) return invalid_path(p);
  r[r_edx] = set_low16(r[r_edx], w.entry.local_jmp_off);
  if (w.entry.local_jmp_off == 0) return normal_path(w, p);
  read_header(JUMPGATE_BLOCK_RET_LOCAL_OFF, p);
  r[r_eax] = w.ret_local_off;
  // Only the low half is compared with the mark, so 0x9090 and 0x90909090 both fall back, while
  // 0x1234 is added to the block address.
  if (r[r_eax] == JUMPGATE_RET_LOCAL_OFF_ABSENT ||
      (r[r_eax] & 0xffffu) == JUMPGATE_RET_LOCAL_NOP_MARK)
    return plain_lookup(true, w, p);
  r[r_ecx] += r[r_eax];
  block_path(r[r_ecx], p);
}

void lookup_plt(const stub_world& w, prediction& p) {
  uint32_t* r = p.regs.r;
  r[r_edx] = entry_address(w.target);
  r[r_ecx] = w.entry.block_addr;
  if (r[r_ecx] == 0) return invalid_path(p);
  r[r_edx] = set_low16(r[r_edx], w.entry.jmp_off);
  if (w.entry.jmp_off == 0) return normal_path(w, p);
  read_header(JUMPGATE_BLOCK_PLT_OFF, p);
  r[r_edx] = w.plt_off;
  // Zero is a real offset here and leads to the block's own address; the word 0x10 is what falls
  // back, to the lookup that uses jmp_off.
  if (r[r_edx] == JUMPGATE_PLT_OFF_ABSENT) return plain_lookup(false, w, p);
  r[r_ecx] += r[r_edx];
  block_path(r[r_ecx], p);
}

}  // namespace

prediction predict(stub_id stub, const stub_world& world, const machine_regs& entry) {
  prediction p = {};
  p.regs = entry;
  switch (stub) {
    case stub_lookup:
      plain_lookup(false, world, p);
      break;
    case stub_lookup_local:
      plain_lookup(true, world, p);
      break;
    case stub_lookup_ret:
      lookup_ret(world, p);
      break;
    case stub_lookup_ret_local:
      lookup_ret_local(world, p);
      break;
    case stub_lookup_plt:
      lookup_plt(world, p);
      break;
    case stub_count:
      break;
  }
  return p;
}
