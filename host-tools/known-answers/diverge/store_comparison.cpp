#include "store_comparison.h"

#include <cstdio>
#include <cstring>

namespace {

// The widest store compared (a ymm register); pushad's 32 bytes too.
constexpr unsigned widest = 32;

std::string hex_bytes(const uint8_t* b, unsigned n) {
  std::string s;
  char t[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
    s += t;
  }
  return s;
}

// Whether a register the store takes its bytes from differs on the two
// sides before it: the register comparison let that difference pass.
bool sources_differ(const instruction_info& done, const machine_state& rb,
                    const machine_state& sb) {
  const memory_store& st = done.store;
  for (int i = 0; i < GPR_COUNT; ++i)
    if ((st.gprs >> i & 1) && rb.gpr[i] != sb.gpr[i]) return true;
  for (int i = 0; i < 8; ++i)
    if ((st.xmms >> i & 1) && std::memcmp(rb.xmm[i], sb.xmm[i], 16) != 0) return true;
  if (st.x87 && std::memcmp(rb.st, sb.st, sizeof rb.st) != 0) return true;
  // setcc m8 from flags computed from addresses.
  return (rb.eflags ^ sb.eflags) & done.eflags_read & 0xcd5u;
}

}  // namespace

bool store_comparison::place(const memory_store& st, const machine_state& m, int side_index,
                             uint32_t& out) const {
  uint32_t a = static_cast<uint32_t>(st.disp);
  if (st.base >= 0) a += m.gpr[st.base];
  if (st.index >= 0) a += m.gpr[st.index] * st.scale;
  if (st.pushed) a -= st.width;
  if (st.popped) a += 4;
  if (st.thread_block) {
    if (!thread_block_known_) return false;
    a += thread_block_[side_index];
  }
  out = a;
  return true;
}

bool store_comparison::compare(const instruction_info& done, const machine_state& rb,
                               const machine_state& sb, bool checked) {
  difference_ = memory_difference{};
  // gs:0 holds the thread block's own address: the register it was read
  // into gives gs's base on each side.
  if (done.reads_thread_pointer && done.gprs_written)
    for (int i = 0; i < GPR_COUNT; ++i)
      if (done.gprs_written >> i & 1) {
        thread_block_[0] = ref_.state.gpr[i];
        thread_block_[1] = sub_.state.gpr[i];
        thread_block_known_ = true;
      }
  const memory_store& st = done.store;
  if (!checked) return true;
  if (st.state_image) ++state_images_;
  if (!st.width) return true;
  if (done.unit != unit_kind::single) {
    ++units_;
    return true;
  }
  const unsigned n = st.width < widest ? st.width : widest;
  uint32_t ra = 0, sa = 0;
  if (!place(st, rb, 0, ra) || !place(st, sb, 1, sa)) {
    ++unplaced_;
    return true;
  }
  uint8_t a[widest], b[widest];
  const bool read_a = ref_.read_memory(ra, a, n), read_b = sub_.read_memory(sa, b, n);
  if (read_a && read_b &&
      (std::memcmp(a, b, n) == 0 || explained(done, rb, sb, a, b)))
    return true;
  difference_ = {ra, sa, n, read_a ? hex_bytes(a, n) : "", read_b ? hex_bytes(b, n) : ""};
  return false;
}

// The ways stored bytes that differ are still the program's: as the
// register they came from passed, or as addresses on each side.
bool store_comparison::explained(const instruction_info& done, const machine_state& rb,
                                 const machine_state& sb, const uint8_t* a, const uint8_t* b) {
  const memory_store& st = done.store;
  const unsigned n = st.width;
  uint32_t wa = 0, wb = 0;
  if (st.status_word) {
    std::memcpy(&wa, a, 2);
    std::memcpy(&wb, b, 2);
    return !((wa ^ wb) & 0x7f00u) && rules_.take(rule::status_word_bits);
  }
  if (st.mxcsr) {
    std::memcpy(&wa, a, 4);
    std::memcpy(&wb, b, 4);
    return !((wa ^ wb) & ~0x3fu) && !sub_.native() && rules_.take(rule::mxcsr_exception_flags);
  }
  if (n % 4 == 0 && rules_.on(rule::stored_addresses)) {
    bool addresses = true;
    for (unsigned i = 0; i < n && addresses; i += 4) {
      std::memcpy(&wa, a + i, 4);
      std::memcpy(&wb, b + i, 4);
      addresses = wa == wb || registers_.explained(wa, wb);
    }
    if (addresses) return rules_.take(rule::stored_addresses);
  }
  return sources_differ(done, rb, sb) && rules_.take(rule::stored_register_differences);
}

void store_comparison::note_not_compared(std::vector<std::string>& not_compared) const {
  not_compared.push_back(
      "memory written by unchecked code (the loader, the vDSO, a tool's objects), by a call the "
      "tool ran as one unit, and by system calls (the buffers of those that ask the kernel are "
      "copied)");
  if (units_)
    not_compared.push_back("memory written by rep string instructions stepped as one unit (" +
                           std::to_string(units_) + ")");
  if (state_images_)
    not_compared.push_back(
        "x87 and SSE state images stored (fnstenv, fnsave, fxsave, xsave: " +
        std::to_string(state_images_) +
        "): they hold the last x87 instruction's address, and fields each tool fills its own way");
  if (unplaced_)
    not_compared.push_back("stores through gs before a read of gs:0 gave the thread block's "
                           "address (" + std::to_string(unplaced_) + ")");
}
