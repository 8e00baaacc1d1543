// The instruction kinds that the image rules decide on, each from its
// encoding: a wrong kind would let a stub's stray jump pass as its block
// path, or its fall-back go unseen.
#include <gtest/gtest.h>

#include <vector>

#include "disassembler.h"

namespace {

// One instruction and what decode_insn must report for it. The bytes hold exactly one whole
// instruction with nothing after it, because the test takes their count as the expected length.
struct encoding {
  const char* what;
  std::vector<uint8_t> bytes;
  insn_kind kind;
  bool relative;
  uint32_t target;   // for relative branches, decoded at 0x400
  const char* text;  // expected disassembly, or null not to compare
};

// The address every table entry is decoded at. A relative target is this address plus the
// instruction's length plus the signed displacement: jz rel8 gives 0x400 + 2 + 5 = 0x407, and the
// backwards jump's 0xfe is -2, so 0x400 + 2 - 2 = 0x400.
const uint32_t at = 0x400;

// Several entries differ in a single detail that must change the kind: a gs jump through 0x40
// against one through 0x44, the same 0x40 with and without the gs prefix, int 0x80 against 0x81,
// and 00 00 against 00 01.
const encoding encodings[] = {
    {"jz rel8", {0x74, 0x05}, insn_cond_branch, true, 0x407, "jz 0x407"},
    {"jz rel32", {0x0f, 0x84, 0x00, 0x02, 0x00, 0x00}, insn_cond_branch, true, 0x606, "jz 0x606"},
    {"jecxz", {0xe3, 0x02}, insn_cond_branch, true, 0x404, nullptr},
    {"jmp rel32", {0xe9, 0xfb, 0x01, 0x00, 0x00}, insn_jump, true, 0x600, "jmp 0x600"},
    {"jmp rel8 backwards", {0xeb, 0xfe}, insn_jump, true, 0x400, "jmp 0x400"},
    {"jmp *%ecx", {0xff, 0xe1}, insn_jump_register, false, 0, nullptr},
    {"jmp *%gs:target_slot",
     {0x65, 0xff, 0x25, 0x40, 0x00, 0x00, 0x00},
     insn_jump_target_slot,
     false,
     0,
     nullptr},
    {"jmp *%gs:eax_slot",
     {0x65, 0xff, 0x25, 0x44, 0x00, 0x00, 0x00},
     insn_jump_memory,
     false,
     0,
     nullptr},
    {"jmp *0x40 without gs",
     {0xff, 0x25, 0x40, 0x00, 0x00, 0x00},
     insn_jump_memory,
     false,
     0,
     nullptr},
    {"jmp *(%ecx)", {0xff, 0x21}, insn_jump_memory, false, 0, nullptr},
    {"ljmp", {0xea, 0x00, 0x06, 0x00, 0x00, 0x23, 0x00}, insn_far, false, 0, nullptr},
    {"call rel32", {0xe8, 0x00, 0x00, 0x00, 0x00}, insn_call, true, 0x405, nullptr},
    {"call *%ecx", {0xff, 0xd1}, insn_call, false, 0, nullptr},
    {"ret", {0xc3}, insn_return, false, 0, nullptr},
    {"iret", {0xcf}, insn_far, false, 0, nullptr},
    {"int $0x80", {0xcd, 0x80}, insn_exit_syscall, false, 0, nullptr},
    {"int $0x81", {0xcd, 0x81}, insn_other, false, 0, nullptr},
    {"int3", {0xcc}, insn_breakpoint, false, 0, nullptr},
    {"nop", {0x90}, insn_padding, false, 0, nullptr},
    {"15-byte nop",
     {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00},
     insn_padding,
     false,
     0,
     nullptr},
    {"zero fill", {0x00, 0x00}, insn_padding, false, 0, nullptr},
    {"add %al, (%ecx)", {0x00, 0x01}, insn_other, false, 0, nullptr},
    {"mov %gs:0x40, %edx",
     {0x65, 0x8b, 0x15, 0x40, 0x00, 0x00, 0x00},
     insn_other,
     false,
     0,
     nullptr},
};

TEST(Disassembler, SortsEachEncodingIntoItsKind) {
  for (const encoding& e : encodings) {
    insn i = decode_insn(e.bytes.data(), e.bytes.size(), at);
    EXPECT_EQ(i.length, e.bytes.size()) << e.what;
    EXPECT_EQ(i.kind, e.kind) << e.what;
    EXPECT_EQ(i.relative, e.relative) << e.what;
    // Entries that are not relative carry 0 as a filler, so their target is left unchecked.
    if (e.relative) {
      EXPECT_EQ(i.target, e.target) << e.what;
    }
    if (e.text) {
      EXPECT_STREQ(i.text, e.text) << e.what;
    }
  }
}

TEST(Disassembler, TellsTheFillsNoOpsApart) {
  // Sixteen bytes of fill: a 15-byte no-op, then the one-byte 0x90 at index 15.
  const uint8_t fill[] = {0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2e, 0x0f,
                          0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00, 0x90};
  insn first = decode_insn(fill, sizeof fill, at);
  EXPECT_TRUE(first.long_nop);
  EXPECT_FALSE(first.single_nop);
  // Starts where the first instruction ends, with a single byte available.
  insn next = decode_insn(fill + 15, 1, at + 15);
  EXPECT_TRUE(next.single_nop);
  EXPECT_FALSE(next.long_nop);
  // one prefix fewer: a no-op, but not the fill's first one
  insn short_nop = decode_insn(fill + 1, sizeof fill - 1, at);
  // Dropping one of the six 0x66 prefixes leaves 14 bytes, which still decode as one instruction
  // but must not set long_nop.
  EXPECT_EQ(short_nop.length, 14u);
  EXPECT_FALSE(short_nop.long_nop);
}

TEST(Disassembler, RefusesAnInstructionCutShort) {
  const uint8_t jz_rel32[] = {0x0f, 0x84, 0x00, 0x02, 0x00, 0x00};
  // Tries each length from 0 to 5 of a 6-byte instruction. Two bytes hold the full opcode but no
  // displacement, and that too must give length 0.
  for (size_t avail = 0; avail < sizeof jz_rel32; ++avail)
    EXPECT_EQ(decode_insn(jz_rel32, avail, at).length, 0u) << avail << " bytes";
}

}  // namespace
