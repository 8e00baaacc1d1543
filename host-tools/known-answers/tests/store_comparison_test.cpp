// What lockstep's store comparison rests on: what the decoder says of the
// memory an instruction writes, and the batch of kept stores compared on
// two sides' memory (each side's own place, the last writer of a byte, the
// earliest store that differs named, addresses on each side let pass, the
// reads merged).
#include <algorithm>
#include <gtest/gtest.h>
#include <map>
#include <ostream>
#include <string>
#include <vector>

#include "comparison.h"
#include "instruction_info.h"
#include "register_model.h"
#include "side.h"
#include "store_comparison.h"

namespace {

// One row of the decoder's table: the machine code, and what the decoder must say of the store it
// makes. The flags default to false and the size to 0, so a row names only what holds for its
// instruction, and the test checks the omitted ones as well.
struct store_case {
  const char* text = "";
  std::vector<uint8_t> bytes;
  uint8_t size = 0;  // of the operand written
  bool pushed = false, thread_block = false, popped = false, status_word = false, mxcsr = false,
       copied = false, state_image = false;
};

// gtest prints a failing parameter through this operator, so the report shows the instruction's
// text instead of a dump of the struct.
std::ostream& operator<<(std::ostream& o, const store_case& c) {
  return o << c.text;
}

class Stores : public testing::TestWithParam<store_case> {};

// The facts come from two parts of the decoded instruction: info.stored has the operand written,
// with its size and whether it was pushed, and info.store has the flags about where the bytes go
// or come from.
TEST_P(Stores, AreDecodedWithWhatTheirBytesComeFrom) {
  const store_case& c = GetParam();
  const instruction_info info = decode_instruction(c.bytes.data(), c.bytes.size());
  // A fatal check, since the fields below would mean nothing for bytes that did not decode.
  ASSERT_TRUE(info.valid);
  const memory_store& st = info.store;
  // The size counts only for a store that is present and is not a state image. A load such as 8b
  // 03 therefore expects 0, and so does fnstenv, whatever size the decoder may give its operand.
  EXPECT_EQ(info.stored.present && !st.state_image ? info.stored.size : 0, c.size);
  EXPECT_EQ(info.stored.pushed, c.pushed);
  EXPECT_EQ(st.thread_block, c.thread_block);
  EXPECT_EQ(st.popped, c.popped);
  EXPECT_EQ(st.status_word, c.status_word);
  EXPECT_EQ(st.mxcsr, c.mxcsr);
  EXPECT_EQ(st.copied, c.copied);
  EXPECT_EQ(st.state_image, c.state_image);
}

// The rows pair near neighbours that must be told apart: 89 03 writes memory and 8b 03 reads it,
// while a5 copies from memory and ab writes eax. The pop row has a flag of its own because the
// processor raises esp before it forms the address: with esp at 0x1000, pop dword [esp+4] writes
// at 0x1008, not at 0x1004.
INSTANTIATE_TEST_SUITE_P(
    Instructions, Stores,
    testing::Values(
        store_case{.text = "mov [ebx], eax", .bytes = {0x89, 0x03}, .size = 4},
        store_case{.text = "mov eax, [ebx]: a load, no store", .bytes = {0x8b, 0x03}, .size = 0},
        store_case{.text = "push eax: below esp", .bytes = {0x50}, .size = 4, .pushed = true},
        store_case{.text = "call: the return address below esp",
                   .bytes = {0xe8, 0, 0, 0, 0},
                   .size = 4,
                   .pushed = true},
        store_case{.text = "fistp qword [esp]", .bytes = {0xdf, 0x3c, 0x24}, .size = 8},
        store_case{.text = "fstp dword [esp+0x18]", .bytes = {0xd9, 0x5c, 0x24, 0x18}, .size = 4},
        store_case{.text = "mov gs:[0x10], eax: in the thread block",
                   .bytes = {0x65, 0xa3, 0x10, 0, 0, 0},
                   .size = 4,
                   .thread_block = true},
        store_case{.text = "pop dword [esp+4]: esp moved first",
                   .bytes = {0x8f, 0x44, 0x24, 0x04},
                   .size = 4,
                   .popped = true},
        store_case{.text = "fnstsw [eax]", .bytes = {0xdd, 0x38}, .size = 2, .status_word = true},
        store_case{.text = "stmxcsr [eax]", .bytes = {0x0f, 0xae, 0x18}, .size = 4, .mxcsr = true},
        store_case{.text = "movsd: a copy of memory", .bytes = {0xa5}, .size = 4, .copied = true},
        store_case{.text = "stosd: from eax", .bytes = {0xab}, .size = 4},
        store_case{.text = "fnstenv [eax]: a state image, not compared",
                   .bytes = {0xd9, 0x30},
                   .size = 0,
                   .state_image = true},
        store_case{.text = "fxsave [eax]: a state image, not compared",
                   .bytes = {0x0f, 0xae, 0x00},
                   .size = 0,
                   .state_image = true}));

// A side that is only memory, and counts its reads.
class memory_side : public side {
 public:
  // The role is a member of the base class, which a derived class's initializer list cannot name,
  // so it is assigned in the body.
  explicit memory_side(const char* role) { role_ = role; }
  // Puts bytes in place without counting a read. Bytes put again at the same address replace the
  // earlier ones.
  void put(uint32_t address, const std::vector<uint8_t>& b) {
    for (size_t i = 0; i < b.size(); ++i)
      bytes_[address + i] = b[i];
  }
  // Counts calls, not bytes, and a call that fails counts too. The batch cases use it to see
  // whether neighbouring stores were fetched in one request.
  int reads = 0;
  std::string thread;  // the thread its stub names in its stops

  const std::string& stopped_thread() const override { return thread; }
  // Succeeds only if every byte asked for was put beforehand. One missing byte fails the whole
  // call, with the bytes before it already written to out, so a merged read needs the gaps between
  // its stores filled as well.
  bool read_memory(uint32_t address, uint8_t* out, size_t count) override {
    ++reads;
    for (size_t i = 0; i < count; ++i) {
      const auto at = bytes_.find(address + i);
      if (at == bytes_.end()) {
        // This text comes back inside the error that the unreadable memory test expects, so the
        // two must be changed together.
        failure = "no memory there";
        return false;
      }
      out[i] = at->second;
    }
    return true;
  }
  // From here on the interface answers with fixed failures or empty values. The tests set memory,
  // registers and the thread name directly, so nothing is launched, stepped or written through
  // these calls.
  bool open(const side_plan&, std::string&) override { return false; }
  void close_and_reap(double) override {}
  bool send_step() override { return false; }
  bool send_continue() override { return false; }
  bool send_read_registers() override { return false; }
  stop_event receive_stop(double) override { return {}; }
  bool receive_registers() override { return false; }
  bool write_memory(uint32_t, const uint8_t*, size_t) override { return false; }
  bool write_register(int, uint32_t) override { return false; }
  bool set_breakpoint(uint32_t, bool) override { return false; }
  std::vector<uint8_t> read_auxv() override { return {}; }
  std::vector<pid_t> processes() const override { return {}; }
  const std::string& stdout_path() const override { return none_; }

 private:
  // Keyed by single address, so a byte that was never put can be told from one that is zero.
  std::map<uint32_t, uint8_t> bytes_;
  // Gives stdout_path a string that lives as long as the object, since it returns a reference.
  std::string none_;
};

// A store kept: the instruction, and the base register (ebx, or esp for a
// push) on each side before it.
struct kept {
  std::vector<uint8_t> instruction;
  // Values from before the instruction runs. A push with esp at 0x2000 writes at 0x1ffc, so its
  // case puts the bytes there and not at the base.
  uint32_t reference_base, subject_base;
};
// Bytes at an address on one side, after the stores.
struct bytes_at {
  bool subject;
  uint32_t address;
  std::vector<uint8_t> bytes;
};

// The defaults let a row stop early: a case without a difference leaves both byte strings empty,
// which is also what the test then expects. The step is the store's position in the list, counted
// from 0.
struct batch_case {
  const char* text = "";
  std::vector<kept> stores;
  std::vector<bytes_at> memory;
  long long named_step = -1;  // -1: no difference
  std::string reference_bytes = "", subject_bytes = "";
  int subject_reads = -1;  // -1: not looked at
};

std::ostream& operator<<(std::ostream& o, const batch_case& c) {
  return o << c.text;
}

// These instructions are decoded but never run. They give a store its width and address form,
// while the bytes it is taken to have written come from the case's memory list. The 8-byte and
// 4-byte forms at the same ebx make stores that overlap in part.
const std::vector<uint8_t> mov_ebx_eax = {0x89, 0x03};                // 4 bytes at ebx
const std::vector<uint8_t> mov_ebx16_eax = {0x89, 0x43, 0x10};        // 4 bytes at ebx+16
const std::vector<uint8_t> movq_ebx_xmm0 = {0x66, 0x0f, 0xd6, 0x03};  // 8 bytes at ebx
const std::vector<uint8_t> push_eax = {0x50};                         // 4 bytes below esp

// The reference's code at 0x08000000, the subject's at 0x48000000: one
// region, one delta.
constexpr uint32_t code_delta = 0x40000000;

// Members are built in the order they are declared: the register comparison takes both sides'
// states, the rules and the deltas, and the store comparison takes the register comparison in
// turn, so they must stay in this order. Tests change rules and register states after construction
// and expect the comparison to see it.
struct batch_fixture {
  memory_side reference{"reference"}, subject{"subject"};
  rule_counts rules;
  address_deltas deltas;
  state_comparison registers{reference.state, subject.state, rules, deltas};
  store_comparison stores{reference, subject, registers, deltas, rules};

  explicit batch_fixture(const batch_case& c) {
    // A word may differ between the sides if it points into this range on the reference and lies
    // exactly the delta higher on the subject. The bytes 10 20 00 08 are 0x08002010 in
    // little-endian order, and 10 20 00 48 are 0x48002010, so that pair passes.
    deltas.learn(0x08000000, 0x080fffff, code_delta, "code");
    for (const bytes_at& m : c.memory)
      (m.subject ? subject : reference).put(m.address, m.bytes);
    long long step = 0;
    for (const kept& k : c.stores) {
      const instruction_info info = decode_instruction(k.instruction.data(), k.instruction.size());
      // Every register but the base stays zero on both sides, so the place of the store follows
      // from the base and the instruction alone.
      machine_state rb{}, sb{};
      const int base = info.stored.pushed ? ESP : EBX;
      rb.gpr[base] = k.reference_base;
      sb.gpr[base] = k.subject_base;
      // Steps are numbered from 0 in the order the stores are kept, which is what named_step
      // counts in.
      stores.keep(info, rb, sb, step++, true, false);
    }
  }
};

class Batches : public testing::TestWithParam<batch_case> {};

TEST_P(Batches, NameTheLastWriterOfTheFirstStoreThatDiffers) {
  const batch_case& c = GetParam();
  batch_fixture f(c);
  EXPECT_EQ(f.stores.check(), c.named_step < 0);
  // A failed read also makes check return false, so the empty error shows that a false here means
  // a real difference.
  EXPECT_EQ(f.stores.error(), "");
  EXPECT_EQ(f.stores.difference_step(), c.named_step);
  EXPECT_EQ(f.stores.difference().reference, c.reference_bytes);
  EXPECT_EQ(f.stores.difference().subject, c.subject_bytes);
  if (c.subject_reads >= 0) {
    EXPECT_EQ(f.subject.reads, c.subject_reads);
  }
  // The batch is dropped once compared.
  EXPECT_TRUE(f.stores.check());
}

// The overlap cases turn on who wrote a byte last. Step 0 writes 0x1000 to 0x1007, then step 1
// writes 0x1000 to 0x1003. A difference at 0x1003 belongs to step 1 and shows 4 bytes, and one at
// 0x1006 belongs to step 0 and shows all 8. The nines at the subject's 0x1000 would expose a read
// at the reference's address. The three near stores span 0x1000 to 0x1033, and the 0x40 bytes put
// there cover the gaps, so one read serves them all.
INSTANTIATE_TEST_SUITE_P(
    Stores, Batches,
    testing::Values(batch_case{"the same bytes",
                               {{mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {1, 2, 3, 4}}, {true, 0x1000, {1, 2, 3, 4}}},
                               -1},
                    batch_case{"bytes that differ, both sides' shown",
                               {{mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {1, 2, 3, 4}}, {true, 0x1000, {1, 2, 3, 5}}},
                               0,
                               "01 02 03 04",
                               "01 02 03 05"},
                    batch_case{"each side's own place: the subject's stack elsewhere",
                               {{mov_ebx_eax, 0x1000, 0x5000}},
                               {{false, 0x1000, {1, 2, 3, 4}},
                                {true, 0x1000, {9, 9, 9, 9}},
                                {true, 0x5000, {1, 2, 3, 4}}},
                               -1},
                    batch_case{"a push lands below each side's esp",
                               {{push_eax, 0x2000, 0x6000}},
                               {{false, 0x1ffc, {1, 2, 3, 4}}, {true, 0x5ffc, {1, 2, 3, 4}}},
                               -1},
                    batch_case{"a push that differs",
                               {{push_eax, 0x2000, 0x6000}},
                               {{false, 0x1ffc, {1, 2, 3, 4}}, {true, 0x5ffc, {1, 2, 0, 4}}},
                               0,
                               "01 02 03 04",
                               "01 02 00 04"},
                    batch_case{"a difference a later store wrote over is its own",
                               {{movq_ebx_xmm0, 0x1000, 0x1000}, {mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {1, 2, 3, 4, 5, 6, 7, 8}},
                                {true, 0x1000, {1, 2, 3, 0, 5, 6, 7, 8}}},
                               1,
                               "01 02 03 04",
                               "01 02 03 00"},
                    batch_case{"the older store is named where it is still the last writer",
                               {{movq_ebx_xmm0, 0x1000, 0x1000}, {mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {1, 2, 3, 4, 5, 6, 7, 8}},
                                {true, 0x1000, {1, 2, 3, 4, 5, 6, 0, 8}}},
                               0,
                               "01 02 03 04 05 06 07 08",
                               "01 02 03 04 05 06 00 08"},
                    batch_case{"of two stores that differ, the earlier",
                               {{mov_ebx_eax, 0x1000, 0x1000}, {mov_ebx_eax, 0x1100, 0x1100}},
                               {{false, 0x1000, {1, 2, 3, 4}},
                                {true, 0x1000, {0, 2, 3, 4}},
                                {false, 0x1100, {1, 2, 3, 4}},
                                {true, 0x1100, {1, 0, 3, 4}}},
                               0,
                               "01 02 03 04",
                               "00 02 03 04"},
                    batch_case{"a word that is an address on each side",
                               {{mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {0x10, 0x20, 0x00, 0x08}},
                                {true, 0x1000, {0x10, 0x20, 0x00, 0x48}}},
                               -1},
                    batch_case{"a word off the address by one",
                               {{mov_ebx_eax, 0x1000, 0x1000}},
                               {{false, 0x1000, {0x10, 0x20, 0x00, 0x08}},
                                {true, 0x1000, {0x11, 0x20, 0x00, 0x48}}},
                               0,
                               "10 20 00 08",
                               "11 20 00 48"},
                    batch_case{"stores near one another read at once",
                               {{mov_ebx_eax, 0x1000, 0x1000},
                                {mov_ebx16_eax, 0x1000, 0x1000},
                                {mov_ebx_eax, 0x1030, 0x1030}},
                               {{false, 0x1000, std::vector<uint8_t>(0x40, 7)},
                                {true, 0x1000, std::vector<uint8_t>(0x40, 7)}},
                               -1,
                               "",
                               "",
                               1},
                    batch_case{"stores far apart read each",
                               {{mov_ebx_eax, 0x1000, 0x1000}, {mov_ebx_eax, 0x9000, 0x9000}},
                               {{false, 0x1000, {1, 2, 3, 4}},
                                {true, 0x1000, {1, 2, 3, 4}},
                                {false, 0x9000, {1, 2, 3, 4}},
                                {true, 0x9000, {1, 2, 3, 4}}},
                               -1,
                               "",
                               "",
                               2}));

// The same batch is checked twice, with the rule on and then off, to show that this rule alone
// lets the pair of addresses pass.
TEST(Batches, AnAddressOnEachSideDiffersWithoutItsRule) {
  const batch_case c{
      "",
      {{mov_ebx_eax, 0x1000, 0x1000}},
      {{false, 0x1000, {0x10, 0x20, 0x00, 0x08}}, {true, 0x1000, {0x10, 0x20, 0x00, 0x48}}},
      0};
  batch_fixture with(c);
  EXPECT_TRUE(with.stores.check());
  // The rule counts each use: one stored word was let pass.
  EXPECT_EQ(with.rules.of(rule::stored_addresses), 1);
  batch_fixture without(c);
  without.rules.off[static_cast<int>(rule::stored_addresses)] = true;
  EXPECT_FALSE(without.stores.check());
  // The difference covers the whole 4-byte store, although only its top byte differs.
  EXPECT_EQ(without.stores.difference().width, 4u);
}

TEST(Batches, MemoryThatCannotBeReadIsAnErrorNotADifference) {
  // Only the reference has memory at 0x1000, so the subject's read fails.
  const batch_case c{"", {{mov_ebx_eax, 0x1000, 0x1000}}, {{false, 0x1000, {1, 2, 3, 4}}}, 0};
  batch_fixture f(c);
  EXPECT_FALSE(f.stores.check());
  // A width of 0 means no difference was recorded, which tells this false from that of a mismatch.
  EXPECT_EQ(f.stores.difference().width, 0u);
  EXPECT_EQ(f.stores.error(),
            "subject: no memory there (reading the 4 bytes a store wrote at 00001000, step 0)");
}

// Each thread's gs is its own thread block: a store through gs lands at
// the base its own thread's read of gs:0 gave, kept while others run.
TEST(Batches, AStoreThroughGsLandsInItsOwnThreadsBlock) {
  // An empty case: the fixture keeps no store and puts no memory, and the test does both by hand.
  const batch_case no_stores;
  batch_fixture f(no_stores);
  const std::vector<uint8_t> read_gs0 = {0x65, 0xa1, 0, 0, 0, 0};           // mov eax, gs:[0]
  const std::vector<uint8_t> store_gs = {0x65, 0x89, 0x0d, 0x10, 0, 0, 0};  // mov gs:[0x10], ecx
  const machine_state before{};
  // All registers are zero before each instruction, so a base for gs can come only from an earlier
  // read of gs:0.
  long long step = 0;
  auto run = [&](const std::vector<uint8_t>& code) {
    f.stores.keep(decode_instruction(code.data(), code.size()), before, before, step++, true,
                  false);
  };
  // Must come before run: it switches the comparison and the subject's stub to the thread, and
  // sets eax to what a read of gs:0 would have loaded on each side.
  auto enter = [&](const char* thread, uint32_t reference_base, uint32_t subject_base) {
    f.stores.other_thread(thread);
    f.subject.thread = thread;
    f.reference.state.gpr[EAX] = reference_base;
    f.subject.state.gpr[EAX] = subject_base;
  };
  // Thread a's block holds the same bytes on both sides, thread b's not.
  f.reference.put(0x1010, {1, 2, 3, 4});
  // Each block's bytes lie 0x10 above its base, where the store through gs lands: 0x1000 gives
  // 0x1010 on the reference, and 0x5000 gives 0x5010 on the subject.
  f.subject.put(0x5010, {1, 2, 3, 4});
  f.reference.put(0x2010, {1, 2, 3, 4});
  f.subject.put(0x6010, {9, 9, 9, 9});
  enter("a", 0x1000, 0x5000);
  run(read_gs0);
  enter("b", 0x2000, 0x6000);
  run(read_gs0);
  // Back in thread a with eax zero, so its base has to be the one kept from its own read. If b's
  // later read had replaced it, the store would be compared at 0x2010 and 0x6010, where the bytes
  // differ.
  enter("a", 0, 0);
  run(store_gs);
  EXPECT_TRUE(f.stores.check()) << "a's store read in b's block";
  enter("b", 0, 0);
  run(store_gs);
  EXPECT_FALSE(f.stores.check());
  EXPECT_EQ(f.stores.difference().subject, "09 09 09 09");
  // A thread that has not read gs:0 yet: its store is not placed, and said so.
  enter("c", 0, 0);
  run(store_gs);
  // True because a store without a known place is left out of the batch, which is why the note
  // below has to report it.
  EXPECT_TRUE(f.stores.check());
  std::vector<std::string> not_compared;
  f.stores.note_not_compared(not_compared);
  // Looks for the one note, so others may stand beside it. The count of 1 is thread c's store
  // alone, as those of a and b were placed.
  EXPECT_NE(std::find(not_compared.begin(), not_compared.end(),
                      "stores through gs before their thread's read of gs:0 gave its base (1)"),
            not_compared.end());
}

}  // namespace
