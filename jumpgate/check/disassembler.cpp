#include "disassembler.h"

#include <stdio.h>
#include <string.h>
#include <Zydis/Zydis.h>

#include "jumpgate.h"
#include "x86_decoder.h"

namespace {

// Only a plain displacement counts. A jump through %gs:(%eax) could reach the same slot at run
// time, but it is sorted as insn_jump_memory.
bool is_target_slot(const ZydisDecodedOperand& op) {
  return op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.segment == ZYDIS_REGISTER_GS &&
         op.mem.base == ZYDIS_REGISTER_NONE && op.mem.index == ZYDIS_REGISTER_NONE &&
         op.mem.disp.value == JUMPGATE_TARGET_SLOT;
}

insn_kind kind_of(const ZydisDecodedInstruction& zi, const ZydisDecodedOperand* ops,
                  const uint8_t* p) {
  switch (zi.mnemonic) {
    case ZYDIS_MNEMONIC_INT3:
      return insn_breakpoint;
    case ZYDIS_MNEMONIC_NOP:
      return insn_padding;
    case ZYDIS_MNEMONIC_INT:
      return ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[0].imm.value.u == 0x80
                 ? insn_exit_syscall
                 : insn_other;
    case ZYDIS_MNEMONIC_CALL:
      return zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR ? insn_far : insn_call;
    case ZYDIS_MNEMONIC_RET:
      return insn_return;
    case ZYDIS_MNEMONIC_IRET:
    case ZYDIS_MNEMONIC_IRETD:
      return insn_far;
    case ZYDIS_MNEMONIC_JMP:
      // The far test comes first because a far jump through memory also has a memory operand and
      // would otherwise be taken for insn_jump_memory.
      if (zi.meta.branch_type == ZYDIS_BRANCH_TYPE_FAR) return insn_far;
      if (ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE) return insn_jump;
      if (ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER) return insn_jump_register;
      return is_target_slot(ops[0]) ? insn_jump_target_slot : insn_jump_memory;
    default:
      break;
  }
  if (zi.meta.category == ZYDIS_CATEGORY_COND_BR) return insn_cond_branch;
  // the zero fill of an alignment directive
  if (zi.length == 2 && p[0] == 0 && p[1] == 0) return insn_padding;
  return insn_other;
}

}  // namespace

insn decode_insn(const uint8_t* p, size_t avail, uint32_t at) {
  insn i;
  i.at = at;
  // The project's assembly is in AT&T syntax; addresses as short as the
  // image offsets they are.
  const x86_decoder& z = x86_decoder_for(x86_style::att_short_numbers);
  ZydisDecodedInstruction zi;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&z.decoder, p, avail, &zi, ops))) return i;
  i.length = zi.length;
  i.kind = kind_of(zi, ops, p);
  i.single_nop = zi.length == 1 && p[0] == 0x90;
  i.long_nop = zi.length == 15 && zi.mnemonic == ZYDIS_MNEMONIC_NOP;
  if (zi.operand_count_visible > 0 && ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
      ops[0].imm.is_relative) {
    ZyanU64 target = 0;
    if (ZYAN_SUCCESS(ZydisCalcAbsoluteAddress(&zi, &ops[0], at, &target))) {
      i.relative = true;
      i.target = (uint32_t)target;
    }
  }
  snprintf(i.mnemonic, sizeof i.mnemonic, "%s", ZydisMnemonicGetString(zi.mnemonic));
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
          &z.formatter, &zi, ops, zi.operand_count_visible, i.text, sizeof i.text, at, nullptr)))
    snprintf(i.text, sizeof i.text, "%s", i.mnemonic);
  return i;
}
