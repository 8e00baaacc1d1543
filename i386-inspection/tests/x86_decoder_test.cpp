// Each style writes an instruction as its readers expect: AT&T with short
// lower-case numbers for the checker's image offsets, Intel with Zydis's
// padded addresses for lockstep's.
#include "x86_decoder.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace {

std::string text(x86_style style, const std::vector<uint8_t>& code, uint32_t at) {
  const x86_decoder& d = x86_decoder_for(style);
  ZydisDecodedInstruction insn;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&d.decoder, code.data(), code.size(), &insn, ops)))
    return "(undecodable)";
  char out[96];
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(
          &d.formatter, &insn, ops, insn.operand_count_visible, out, sizeof out, at, nullptr)))
    return "(unformatted)";
  return out;
}

TEST(X86Decoder, EachStyleWritesAsItsReadersExpect) {
  const std::vector<uint8_t> load = {0x8b, 0x44, 0x24, 0x0c};        // mov 12(%esp), %eax
  const std::vector<uint8_t> call = {0xe8, 0x00, 0x01, 0x00, 0x00};  // call .+0x105
  EXPECT_EQ(text(x86_style::att_short_numbers, load, 0), "mov 0xc(%esp), %eax");
  EXPECT_EQ(text(x86_style::att_short_numbers, call, 0x600), "call 0x705");
  EXPECT_EQ(text(x86_style::intel, load, 0), "mov eax, [esp+0x0C]");
  EXPECT_EQ(text(x86_style::intel, call, 0x600), "call 0x00000705");
}

}  // namespace
