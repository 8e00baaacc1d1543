/*
 * Decodes 32-bit x86 instructions with Zydis and boils each down to the facts that lockstep
 * comparison needs. decode_instruction collects the registers and flags read, the registers and
 * bits written, and whether the instruction has to be stepped as one unit. disassemble gives the
 * text shown in reports. Both share one decoder that is built on first use, and both take bytes
 * already read from the program.
 */
#include "instruction_info.h"

#include <Zydis/Zydis.h>

namespace {

// Fixed to 32-bit code with a 32-bit stack, and to Intel syntax for the text.
struct zydis {
  ZydisDecoder decoder;
  ZydisFormatter formatter;
  zydis() {
    ZydisDecoderInit(&decoder, ZYDIS_MACHINE_MODE_LEGACY_32, ZYDIS_STACK_WIDTH_32);
    ZydisFormatterInit(&formatter, ZYDIS_FORMATTER_STYLE_INTEL);
  }
};

// A static local is built at the first call, and it is const afterwards, so later calls only read
// it.
const zydis& decoder() {
  static const zydis z;
  return z;
}

// The general register (0 = eax ... 7 = edi) that `reg` is part of, or -1.
int gpr_of(ZydisRegister reg) {
  // al, ah, ax and eax all give 0. The subtraction relies on Zydis listing eax to edi in the order
  // of their encoding numbers. An xmm register, or no register at all, gives -1.
  ZydisRegister full = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  if (full >= ZYDIS_REGISTER_EAX && full <= ZYDIS_REGISTER_EDI) return full - ZYDIS_REGISTER_EAX;
  return -1;
}

// C3 sits apart from the other three because bits 11 to 13 hold the x87 stack top. All four
// together give 0x4700, the mask that lockstep uses.
uint32_t status_bits(ZydisAccessedFlagsMask c) {
  uint32_t bits = 0;
  if (c & ZYDIS_FPUFLAG_C0) bits |= 1u << 8;
  if (c & ZYDIS_FPUFLAG_C1) bits |= 1u << 9;
  if (c & ZYDIS_FPUFLAG_C2) bits |= 1u << 10;
  if (c & ZYDIS_FPUFLAG_C3) bits |= 1u << 14;
  return bits;
}

}  // namespace

// NOLINTNEXTLINE(readability-function-cognitive-complexity): not yet split into steps
instruction_info decode_instruction(const uint8_t* bytes, size_t available) {
  instruction_info info;
  ZydisDecodedInstruction in;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  // `info` goes back as constructed when the bytes do not decode, so callers test `valid` before
  // they use `length`.
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder().decoder, bytes, available, &in, ops)))
    return info;
  info.valid = true;
  info.length = in.length;
  // Zydis leaves these pointers null for an instruction that does not touch the flags.
  if (in.cpu_flags) info.eflags_read = in.cpu_flags->tested;
  if (in.fpu_flags) info.fstat_read = status_bits(in.fpu_flags->tested);
  // This count includes the operands that the text does not show, so the esp that a push changes
  // is seen too.
  for (unsigned i = 0; i < in.operand_count; ++i) {
    const ZydisDecodedOperand& op = ops[i];
    if (op.type == ZYDIS_OPERAND_TYPE_REGISTER) {
      ZydisRegisterClass c = ZydisRegisterGetClass(op.reg.value);
      if (c == ZYDIS_REGCLASS_XMM || c == ZYDIS_REGCLASS_YMM) {
        // 32-bit code has eight vector registers, and a ymm register shares the number of its xmm
        // half.
        int x = ZydisRegisterGetId(op.reg.value) & 7;
        if (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) info.xmms_read |= 1u << x;
        if (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) info.xmms_written |= 1u << x;
        continue;
      }
      int g = gpr_of(op.reg.value);
      if (g < 0) continue;
      if (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ) info.gprs_read |= 1u << g;
      if (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) {
        info.gprs_written |= 1u << g;
        const ZydisRegisterClass c = ZydisRegisterGetClass(op.reg.value);
        // Tells which part of the full register is new: `mov ax, 1` gives 0xffff, `mov ah, 1`
        // 0xff00 and `mov al, 1` 0xff. compare() uses it to separate a fresh difference from an
        // old one in the untouched bits.
        info.written_bits[g] |= c == ZYDIS_REGCLASS_GPR32   ? 0xffffffffu
                                : c == ZYDIS_REGCLASS_GPR16 ? 0xffffu
                                : (op.reg.value >= ZYDIS_REGISTER_AH &&
                                   op.reg.value <= ZYDIS_REGISTER_BH)
                                    ? 0xff00u
                                    : 0xffu;
      }
    } else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.segment == ZYDIS_REGISTER_GS &&
               (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ)) {
      info.reads_thread_block = true;
    } else if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && op.mem.type == ZYDIS_MEMOP_TYPE_AGEN) {
      // An address computation such as `lea` turns these registers into the result, so they count
      // as read. The base and index of a real load or store are not counted here.
      for (ZydisRegister r : {op.mem.base, op.mem.index}) {
        int g = gpr_of(r);
        if (g >= 0) info.gprs_read |= 1u << g;
      }
    }
  }
  switch (in.mnemonic) {
    case ZYDIS_MNEMONIC_FNSTSW:
      info.stores_status_word = true;
      break;
    case ZYDIS_MNEMONIC_PUSHFD:
      info.eflags_read = 0x00fcffff;  // all of them, as pushed
      break;
    case ZYDIS_MNEMONIC_INT:
      // Other interrupt numbers stay ordinary single instructions.
      if (ops[0].type == ZYDIS_OPERAND_TYPE_IMMEDIATE && ops[0].imm.value.u == 0x80)
        info.unit = unit_kind::int80;
      break;
    case ZYDIS_MNEMONIC_CALL:
      // `call gs:[0x10]` is how the i386 C library enters the kernel through the address kept in
      // its thread block.
      if (ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[0].mem.segment == ZYDIS_REGISTER_GS &&
          ops[0].mem.base == ZYDIS_REGISTER_NONE && ops[0].mem.disp.value == 0x10)
        info.unit = unit_kind::vsyscall;
      break;
    default:
      break;
  }
  // Only string instructions repeat; a rep prefix elsewhere (`rep ret`) is padding.
  if (in.meta.category == ZYDIS_CATEGORY_STRINGOP &&
      (in.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)))
    info.unit = unit_kind::rep_string;
  return info;
}

// Gives a text in every case, so a report can be printed even for bytes that do not decode.
// `address` lets relative jumps show their absolute target.
std::string disassemble(const uint8_t* bytes, size_t available, uint32_t address) {
  ZydisDecodedInstruction in;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder().decoder, bytes, available, &in, ops)))
    return "(bytes that do not decode)";
  char text[256];
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&decoder().formatter, &in, ops,
                                                    in.operand_count_visible, text, sizeof text,
                                                    address, nullptr)))
    return "(cannot format)";
  return text;
}
