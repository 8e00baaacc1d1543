// What lockstep's pointer comparison rests on: where the decoder says each
// written register's value comes from (and whether it keeps an address's
// delta), and the reference's memory marked as holding tainted values.
#include <gtest/gtest.h>
#include <ostream>
#include <string>
#include <vector>

#include "instruction_info.h"
#include "register_model.h"
#include "tainted_memory.h"

namespace {

// Turns a register number into its place in a mask, so that several registers can be joined with
// |. The mask has eight bits, so r must be 0 to 7: bit(3) is 0x08, while bit(8) would be cut to 0
// by the cast.
constexpr uint8_t bit(int r) {
  return static_cast<uint8_t>(1u << r);
}

// One row of the table below, filled by position, so the order of the fields matters. Only the
// bytes are decoded; the text is a label.
struct sources_case {
  const char* text;
  std::vector<uint8_t> bytes;
  int written;      // the general register looked at
  uint8_t sources;  // where its value comes from
  // A subset of `sources` in each row below: a register can feed the value without its address
  // being kept.
  uint8_t keeps;    // of those, the addresses it keeps (moved by a number)
  // Registers used to reach memory without being spelled out as an operand, such as esp for pop,
  // or edi and the count in ecx for rep stosd. The xchg [ebx], eax row expects 0 here although it
  // goes through ebx, and lea expects 0 because it touches no memory.
  uint8_t address_reads;
};

// gtest prints a parameter through this operator, so a failing case shows its assembly text
// instead of a dump of the struct.
std::ostream& operator<<(std::ostream& o, const sources_case& c) {
  return o << c.text;
}

class Sources : public testing::TestWithParam<sources_case> {};

TEST_P(Sources, AreTheRegistersTheValueIsComputedFrom) {
  const sources_case& c = GetParam();
  const instruction_info info = decode_instruction(c.bytes.data(), c.bytes.size());
  ASSERT_TRUE(info.valid);
  // Stops here if the register is not written at all, since the per-register entries compared next
  // are about written registers.
  ASSERT_TRUE(info.gprs_written & bit(c.written));
  EXPECT_EQ(info.sources[c.written], c.sources);
  EXPECT_EQ(info.keeps_address_of[c.written], c.keeps);
  EXPECT_EQ(info.address_reads, c.address_reads);
}

// An instruction that writes two registers appears twice, once for each: 5a (pop edx) for edx and
// for esp, c9 (leave) for esp and for ebp. Displacements are little-endian: 14 e0 ff ff is
// 0xffffe014, which is -0x1fec.
INSTANTIATE_TEST_SUITE_P(
    Instructions, Sources,
    testing::Values(
        sources_case{"lea eax, [ebx-0x1fec]",
                     {0x8d, 0x83, 0x14, 0xe0, 0xff, 0xff},
                     EAX,
                     bit(EBX),
                     bit(EBX),
                     0},
        sources_case{"lea eax, [ebx+ecx*4]: the scaled index is no address kept",
                     {0x8d, 0x04, 0x8b},
                     EAX,
                     bit(EBX) | bit(ECX),
                     bit(EBX),
                     0},
        sources_case{"add ecx, eax: either may be the address",
                     {0x01, 0xc1},
                     ECX,
                     bit(ECX) | bit(EAX),
                     bit(ECX) | bit(EAX),
                     0},
        sources_case{"sub ecx, eax: only the minuend is kept",
                     {0x29, 0xc1},
                     ECX,
                     bit(ECX) | bit(EAX),
                     bit(ECX),
                     0},
        sources_case{
            "and esp, -16: an address masked is not kept", {0x83, 0xe4, 0xf0}, ESP, bit(ESP), 0, 0},
        sources_case{"mov eax, ecx", {0x89, 0xc8}, EAX, bit(ECX), bit(ECX), 0},
        sources_case{"mov ax, cx: a part of a register keeps no address",
                     {0x66, 0x89, 0xc8},
                     EAX,
                     bit(ECX),
                     0,
                     0},
        sources_case{"movzx ecx, al", {0x0f, 0xb6, 0xc8}, ECX, bit(EAX), 0, 0},
        sources_case{"pop edx: the value comes from memory", {0x5a}, EDX, 0, 0, bit(ESP)},
        sources_case{"xchg [ebx], eax: the value comes from memory", {0x87, 0x03}, EAX, 0, 0, 0},
        sources_case{"xchg ecx, eax: either may be the address",
                     {0x91},
                     ECX,
                     bit(ECX) | bit(EAX),
                     bit(ECX) | bit(EAX),
                     0},
        sources_case{"pop edx: esp moved by a number", {0x5a}, ESP, bit(ESP), bit(ESP), bit(ESP)},
        sources_case{"push edx: esp moved by a number", {0x52}, ESP, bit(ESP), bit(ESP), bit(ESP)},
        sources_case{"leave: esp from ebp", {0xc9}, ESP, bit(EBP), bit(EBP), bit(ESP) | bit(EBP)},
        sources_case{"leave: ebp from memory", {0xc9}, EBP, 0, 0, bit(ESP) | bit(EBP)},
        sources_case{
            "movsd: esi moved by a number", {0xa5}, ESI, bit(ESI), bit(ESI), bit(ESI) | bit(EDI)},
        sources_case{"rep stosd: edi moved by a number",
                     {0xf3, 0xab},
                     EDI,
                     bit(EDI),
                     bit(EDI),
                     bit(EDI) | bit(ECX)}));

TEST(MemoryOperands, AreAddressedFromTheRegistersBeforeThePushedSlotApart) {
  // The last four bytes are the displacement 0xfffffee7, which is -0x119 as a signed number. The
  // operand is one byte wide because cl is.
  const uint8_t store_byte[] = {0x88, 0x8d, 0xe7, 0xfe, 0xff, 0xff};  // mov [ebp-0x119], cl
  const instruction_info s = decode_instruction(store_byte, sizeof store_byte);
  EXPECT_TRUE(s.stored.present);
  EXPECT_FALSE(s.loaded.present);
  EXPECT_EQ(s.stored.base, EBP);
  EXPECT_EQ(s.stored.disp, -0x119);
  EXPECT_EQ(s.stored.size, 1);
  EXPECT_FALSE(s.stored.pushed);
  // This one instruction both loads and stores. The explicit operand must land in `loaded`, with
  // fc sign-extended to -4, and the four-byte stack slot in `stored`, flagged as pushed so that it
  // isn't taken for an ordinary operand.
  const uint8_t push_memory[] = {0xff, 0x71, 0xfc};  // push [ecx-4]
  const instruction_info p = decode_instruction(push_memory, sizeof push_memory);
  EXPECT_TRUE(p.loaded.present);
  EXPECT_EQ(p.loaded.base, ECX);
  EXPECT_EQ(p.loaded.disp, -4);
  EXPECT_TRUE(p.stored.pushed);
  EXPECT_EQ(p.stored.size, 4);
  // The prefix 65 selects gs, whose base is added to 0x14, so the displacement alone does not give
  // the address.
  const uint8_t thread_word[] = {0x65, 0xa1, 0x14, 0x00, 0x00, 0x00};  // mov eax, gs:[0x14]
  EXPECT_TRUE(decode_instruction(thread_word, sizeof thread_word).loaded.other_segment);
}

// Marks and clears, then which ranges hold tainted bytes.
struct memory_case {
  const char* text;
  struct step {
    // True marks the range, false clears it.
    bool mark;
    uint32_t start, size;
  };
  // Applied in order to one memory; a later step overrides an earlier one where they overlap.
  std::vector<step> steps;
  struct query {
    uint32_t start, size;
    // True as soon as one byte of the range is tainted: after marking 0x1000 alone, the eight
    // bytes from 0xffc still answer true.
    bool tainted;
  };
  std::vector<query> queries;
};

std::ostream& operator<<(std::ostream& o, const memory_case& c) {
  return o << c.text;
}

class TaintedMemory : public testing::TestWithParam<memory_case> {};

TEST_P(TaintedMemory, HoldsWhatWasMarkedAndNotClearedSince) {
  const memory_case& c = GetParam();
  tainted_memory m;
  // Each case starts from a new, unmarked memory, so its steps are the whole history behind the
  // queries.
  for (const auto& s : c.steps)
    s.mark ? m.mark(s.start, s.size) : m.clear(s.start, s.size);
  for (const auto& q : c.queries)
    EXPECT_EQ(m.holds(q.start, q.size), q.tainted) << std::hex << q.start << "+" << q.size;
}

// In the bridging case the marks join into 0x1000 to 0x1009, and clearing the first byte leaves
// nine bytes from 0x1001. In the last case start plus size is 2^32, which wraps to 0 in 32 bits,
// so a range end must not be compared as a plain uint32_t.
INSTANTIATE_TEST_SUITE_P(
    Ranges, TaintedMemory,
    testing::Values(
        memory_case{"one byte",
                    {{true, 0x1000, 1}},
                    {{0x1000, 1, true}, {0xfff, 1, false}, {0x1001, 1, false}, {0xffc, 8, true}}},
        memory_case{"a word cleared in its middle",
                    {{true, 0x1000, 8}, {false, 0x1002, 4}},
                    {{0x1000, 2, true},
                     {0x1002, 4, false},
                     {0x1006, 2, true},
                     {0x1001, 1, true},
                     {0x1005, 1, false}}},
        memory_case{"two touching ranges cleared across their join",
                    {{true, 0x1000, 4}, {true, 0x1004, 4}, {false, 0x1002, 4}},
                    {{0x1000, 2, true}, {0x1002, 4, false}, {0x1006, 2, true}}},
        memory_case{"a mark bridging two ranges",
                    {{true, 0x1000, 2}, {true, 0x1008, 2}, {true, 0x1001, 8}, {false, 0x1000, 1}},
                    {{0x1000, 1, false}, {0x1001, 9, true}, {0x100a, 1, false}}},
        memory_case{"a clear over several ranges",
                    {{true, 0x1000, 2}, {true, 0x1004, 2}, {true, 0x1008, 2}, {false, 0x1001, 8}},
                    {{0x1000, 1, true}, {0x1001, 8, false}, {0x1009, 1, true}}},
        memory_case{
            "all cleared", {{true, 0x1000, 16}, {false, 0xff0, 0x40}}, {{0x1000, 16, false}}},
        memory_case{"the top of the address space",
                    {{true, 0xfffffffcu, 4}},
                    {{0xffffffffu, 1, true}, {0xfffffff8u, 4, false}}}));

}  // namespace
