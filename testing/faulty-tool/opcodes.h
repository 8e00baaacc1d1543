// The few i386 instructions whose flags a faulty translator gets wrong,
// recognised from their bytes by the decoder of i386-inspection/.
#pragma once

#include <cstddef>
#include <cstdint>

enum class flag_instruction {
  other,
  neg,            // neg r/m
  imul,           // every form of imul
  shift_by_zero,  // a shift or rotate whose count, masked to five bits, is 0
  with_carry_in,  // adc or sbb
  add,            // add, whose carry out starts a chain of adc
};

// The instruction at `code` (at least 15 bytes, the longest there is); `cl`
// is the count register's low byte, for shifts by %cl.
flag_instruction recognise(const uint8_t* code, size_t size, uint8_t cl);
