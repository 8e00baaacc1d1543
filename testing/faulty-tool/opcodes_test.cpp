// The instructions the flag faults act on, told from their bytes: every
// form each fault must meet, and neighbours that it must leave alone.
#include "opcodes.h"

#include <gtest/gtest.h>
#include <vector>

namespace {

// One row of the table: the instruction's bytes without padding, the %cl it would run with, and
// the kind expected.
struct bytes_case {
  // Also becomes the test's name, so it must be unique and made of letters and digits only, as
  // GoogleTest demands.
  const char* title;
  std::vector<uint8_t> code;
  // Decides the outcome only in the rows that shift by %cl: the same bytes d3 f8 are shift_by_zero
  // with 0 or 32, other with 1.
  uint8_t cl;
  flag_instruction is;
};

// GoogleTest finds this by argument lookup, so it must stay in the namespace of bytes_case;
// without it, a failure would show the struct as raw bytes.
void PrintTo(const bytes_case& c, std::ostream* out) {
  *out << c.title;
}

class Recognise : public testing::TestWithParam<bytes_case> {};

TEST_P(Recognise, TellsTheInstructionFromItsBytes) {
  // A copy, because the parameter is const and the padding changes the vector.
  std::vector<uint8_t> code = GetParam().code;
  // recognise wants at least 15 bytes. The rest is filled with nops, so f7 d8 is followed by
  // fourteen of them; only the first instruction is decoded, and the padding does not affect the
  // answer.
  code.resize(16, 0x90);
  EXPECT_EQ(recognise(code.data(), code.size(), GetParam().cl), GetParam().is);
}

using fi = flag_instruction;
// Several rows differ only in the ModRM byte, which picks the operation within one opcode: after
// 83, c0 is add, d0 adc and e8 sub. ShiftByOneHasNoCount passes a %cl of 0 to show that the
// implied count of 1 is used and not the register.
INSTANTIATE_TEST_SUITE_P(
    Table, Recognise,
    testing::Values(bytes_case{"NegOfARegister", {0xf7, 0xd8}, 0, fi::neg},
                    bytes_case{"NegOfAByteInMemory", {0xf6, 0x18}, 0, fi::neg},
                    bytes_case{"NotIsNoNeg", {0xf7, 0xd0}, 0, fi::other},
                    bytes_case{"MulIsNoImul", {0xf7, 0xe1}, 0, fi::other},
                    bytes_case{"ImulOneOperand", {0xf7, 0xe9}, 0, fi::imul},
                    bytes_case{"ImulTwoOperands", {0x0f, 0xaf, 0xc1}, 0, fi::imul},
                    bytes_case{"ImulByAByte", {0x6b, 0xc0, 0x02}, 0, fi::imul},
                    bytes_case{"ImulByAWord", {0x69, 0xc0, 0x00, 0x00, 0x01, 0x00}, 0, fi::imul},
                    bytes_case{"ImulOfAWordWithPrefix", {0x66, 0x0f, 0xaf, 0xc1}, 0, fi::imul},
                    bytes_case{"AdcRegisters", {0x11, 0xd8}, 0, fi::with_carry_in},
                    bytes_case{"SbbRegisters", {0x19, 0xd8}, 0, fi::with_carry_in},
                    bytes_case{"AdcAnImmediate", {0x83, 0xd0, 0x00}, 0, fi::with_carry_in},
                    bytes_case{"SbbAnImmediate", {0x81, 0xd8, 1, 0, 0, 0}, 0, fi::with_carry_in},
                    bytes_case{"AddIsNoAdc", {0x01, 0xd8}, 0, fi::add},
                    bytes_case{"AddAnImmediate", {0x83, 0xc0, 0x01}, 0, fi::add},
                    bytes_case{"AddToAl", {0x04, 0x35}, 0, fi::add},
                    bytes_case{"SubAnImmediateIsNoSbb", {0x83, 0xe8, 0x01}, 0, fi::other},
                    bytes_case{"ShlByAnImmediateZero", {0xc1, 0xe0, 0x00}, 0, fi::shift_by_zero},
                    bytes_case{"ShlByAnImmediate32", {0xc1, 0xe0, 0x20}, 0, fi::shift_by_zero},
                    bytes_case{"ShlByOne", {0xc1, 0xe0, 0x01}, 0, fi::other},
                    bytes_case{"RorOfMemoryWithADisplacementByZero",
                               {0xc1, 0x48, 0x08, 0x00},
                               0,
                               fi::shift_by_zero},
                    bytes_case{"RclOfMemoryWithSibAndWordDisplacementByZero",
                               {0xc1, 0x94, 0x24, 0x00, 0x01, 0x00, 0x00, 0x00},
                               0,
                               fi::shift_by_zero},
                    bytes_case{"SarByClZero", {0xd3, 0xf8}, 0, fi::shift_by_zero},
                    bytes_case{"SarByCl32", {0xd3, 0xf8}, 32, fi::shift_by_zero},
                    bytes_case{"SarByClOne", {0xd3, 0xf8}, 1, fi::other},
                    bytes_case{"ShiftByOneHasNoCount", {0xd1, 0xe0}, 0, fi::other},
                    bytes_case{"AMov", {0x89, 0xd8}, 0, fi::other}),
    [](const testing::TestParamInfo<bytes_case>& info) { return info.param.title; });

}  // namespace
