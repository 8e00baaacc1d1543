/*
 * Sorts one instruction into the kinds the flag faults act on: it is decoded in full, its mnemonic
 * picks the kind, and shifts and rotates also need their count worked out. Bytes that do not
 * decode count as other.
 */
#include "opcodes.h"

#include "x86_decoder.h"

namespace {

// A shift's or rotate's count: an immediate, %cl, or the implied 1.
uint64_t shift_count(const ZydisDecodedOperand& count, uint8_t cl) {
  // Returned unmasked; the caller keeps the low five bits.
  if (count.type == ZYDIS_OPERAND_TYPE_IMMEDIATE) return count.imm.value.u;
  if (count.type == ZYDIS_OPERAND_TYPE_REGISTER && count.reg.value == ZYDIS_REGISTER_CL) return cl;
  return 1;
}

}  // namespace

// Operand forms and sizes share a mnemonic, so one case covers them. For c1 e0 20 the count is 32,
// and 32 & 31 is 0: shift_by_zero.
flag_instruction recognise(const uint8_t* code, size_t size, uint8_t cl) {
  const ZydisDecoder& decoder = x86_decoder_for(x86_style::att_short_numbers).decoder;
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder, code, size, &insn, ops)))
    return flag_instruction::other;
  switch (insn.mnemonic) {
    case ZYDIS_MNEMONIC_NEG:
      return flag_instruction::neg;
    case ZYDIS_MNEMONIC_IMUL:
      return flag_instruction::imul;
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_SBB:
      return flag_instruction::with_carry_in;
    case ZYDIS_MNEMONIC_ADD:
      return flag_instruction::add;
    case ZYDIS_MNEMONIC_SHL:
    case ZYDIS_MNEMONIC_SHR:
    case ZYDIS_MNEMONIC_SAR:
    case ZYDIS_MNEMONIC_ROL:
    case ZYDIS_MNEMONIC_ROR:
    case ZYDIS_MNEMONIC_RCL:
    case ZYDIS_MNEMONIC_RCR:
      // The count is masked to five bits.
      return (shift_count(ops[1], cl) & 31) == 0 ? flag_instruction::shift_by_zero
                                                 : flag_instruction::other;
    default:
      return flag_instruction::other;
  }
}
