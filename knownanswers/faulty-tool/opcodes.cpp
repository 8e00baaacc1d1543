#include "opcodes.h"

namespace {

bool is_prefix(uint8_t b) {
  switch (b) {
    case 0x66:  // operand size: no form below changes where its count is
    case 0xf0:
    case 0xf2:
    case 0xf3:
    case 0x26:
    case 0x2e:
    case 0x36:
    case 0x3e:
    case 0x64:
    case 0x65:
      return true;
  }
  return false;
}

// Bytes of a ModRM operand with 32-bit addressing: the ModRM byte, a SIB
// byte and a displacement.
size_t modrm_length(const uint8_t* modrm) {
  const unsigned mod = modrm[0] >> 6, rm = modrm[0] & 7;
  if (mod == 3) return 1;
  size_t length = 1;
  if (rm == 4) {
    ++length;
    if (mod == 0 && (modrm[1] & 7) == 5) length += 4;
  } else if (mod == 0 && rm == 5) {
    length += 4;
  }
  if (mod == 1) length += 1;
  if (mod == 2) length += 4;
  return length;
}

unsigned reg_field(uint8_t modrm) {
  return (modrm >> 3) & 7;
}

}  // namespace

flag_instruction recognise(const uint8_t* code, size_t size, uint8_t cl) {
  size_t at = 0;
  while (at < size && is_prefix(code[at]))
    ++at;
  // Addresses of 16 bits (0x67) are not recognised: no program of ours
  // uses them.
  if (at + 8 > size || code[at] == 0x67) return flag_instruction::other;
  const uint8_t op = code[at];
  const uint8_t* modrm = code + at + 1;
  if (op == 0x0f) return code[at + 1] == 0xaf ? flag_instruction::imul : flag_instruction::other;
  if (op == 0x69 || op == 0x6b) return flag_instruction::imul;
  if (op == 0xf6 || op == 0xf7) {
    if (reg_field(*modrm) == 3) return flag_instruction::neg;
    if (reg_field(*modrm) == 5) return flag_instruction::imul;
    return flag_instruction::other;
  }
  // adc and sbb: 10-15 and 18-1d, and the immediate group's /2 and /3.
  if ((op >= 0x10 && op <= 0x15) || (op >= 0x18 && op <= 0x1d))
    return flag_instruction::with_carry_in;
  if ((op == 0x80 || op == 0x81 || op == 0x83) &&
      (reg_field(*modrm) == 2 || reg_field(*modrm) == 3))
    return flag_instruction::with_carry_in;
  if (op <= 0x05 ||
      ((op == 0x80 || op == 0x81 || op == 0x83) && reg_field(*modrm) == 0))
    return flag_instruction::add;
  // The shift group by an immediate byte or by %cl; reg 6 is no shift.
  if ((op == 0xc0 || op == 0xc1 || op == 0xd2 || op == 0xd3) && reg_field(*modrm) != 6) {
    const uint8_t count = op >= 0xd2 ? cl : modrm[modrm_length(modrm)];
    return (count & 31) == 0 ? flag_instruction::shift_by_zero : flag_instruction::other;
  }
  return flag_instruction::other;
}
