#include "store_comparison.h"

#include <algorithm>
#include <cstdio>
#include <cstring>

namespace {

// The widest store compared (a ymm register); pushad's 32 bytes too.
constexpr unsigned widest = 32;
// The longest destination of a rep string instruction compared.
constexpr uint32_t longest_string = 4096;

std::string hex_bytes(const uint8_t* b, unsigned n) {
  std::string s;
  char t[4];
  for (unsigned i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, i ? " %02x" : "%02x", b[i]);
    s += t;
  }
  return s;
}

}  // namespace

bool store_comparison::place(const instruction_info& done, const machine_state& m, int side_index,
                             uint32_t& out) const {
  const memory_operand& op = done.stored;
  const memory_store& st = done.store;
  uint32_t a = static_cast<uint32_t>(op.disp);
  if (op.base >= 0) a += m.gpr[op.base];
  if (op.index >= 0) a += m.gpr[op.index] * op.scale;
  if (op.pushed) a -= op.size;
  if (st.popped) a += 4;
  if (st.thread_block) {
    if (!block_.known) return false;
    a += block_.base[side_index];
  }
  out = a;
  return true;
}

void store_comparison::other_thread(const std::string& thread) {
  if (block_.known) others_[thread_] = block_;
  const auto known = others_.find(thread);
  block_ = known == others_.end() ? thread_block{} : known->second;
  thread_ = thread;
}

void store_comparison::keep(const instruction_info& done, const machine_state& rb,
                            const machine_state& sb, long long step, bool checked, bool switched) {
  // gs:0 holds the thread block's own address: the register it was read
  // into gives gs's base on each side.
  if (done.reads_thread_pointer && done.gprs_written && !switched)
    for (int i = 0; i < GPR_COUNT; ++i)
      if (done.gprs_written >> i & 1) {
        block_ = {{ref_.state.gpr[i], sub_.state.gpr[i]}, true};
        thread_ = sub_.stopped_thread();
      }
  const memory_store& st = done.store;
  if (!checked) return;
  if (st.state_image) ++state_images_;
  if (st.state_image || !done.stored.present || !done.stored.size) return;
  if (done.unit == unit_kind::rep_string || st.copied) {
    keep_string_destination(done, rb, sb, step);
    return;
  }
  if (done.unit != unit_kind::single) return;  // a system call: the kernel's writes
  kept_store k{.step = step,
               .width = static_cast<uint8_t>(std::min<unsigned>(done.stored.size, widest)),
               .status_word = st.status_word,
               .mxcsr = st.mxcsr};
  if (!place(done, rb, 0, k.reference_address) || !place(done, sb, 1, k.subject_address)) {
    ++unplaced_;
    return;
  }
  kept_.push_back(k);
}

// A rep stos or movs stepped as one unit, or a movs: its destination on
// each side, from edi before and after it, kept in pieces no wider than a
// store's; what movs copied, with whether its source already differed.
void store_comparison::keep_string_destination(const instruction_info& done,
                                               const machine_state& rb, const machine_state& sb,
                                               long long step) {
  const uint32_t element = done.stored.size;
  const bool down = rb.eflags & 0x400;  // DF
  auto range = [&](int reg, const machine_state& before, const machine_state& after,
                   uint32_t& start) {
    const uint32_t from = before.gpr[reg], to = after.gpr[reg];
    start = down ? to + element : from;
    return down ? from - to : to - from;
  };
  uint32_t ra = 0, sa = 0;
  const uint32_t n = range(EDI, rb, ref_.state, ra);
  // Lengths that differ show in edi and ecx.
  if (n != range(EDI, sb, sub_.state, sa)) return;
  if (n > longest_string) {
    ++long_strings_;
    return;
  }
  std::vector<uint8_t> from_a, from_b;
  if (done.store.copied) {
    uint32_t fa = 0, fb = 0;
    from_a.resize(n);
    from_b.resize(n);
    if (range(ESI, rb, ref_.state, fa) != n || range(ESI, sb, sub_.state, fb) != n ||
        !ref_.read_memory(fa, from_a.data(), n) || !sub_.read_memory(fb, from_b.data(), n))
      from_a.clear();
  }
  for (uint32_t at = 0; at < n;) {
    const uint32_t piece = std::min(widest - (ra + at) % widest, n - at);
    const bool source_differed =
        !from_a.empty() && std::memcmp(&from_a[at], &from_b[at], piece) != 0;
    kept_.push_back({.step = step,
                     .reference_address = ra + at,
                     .subject_address = sa + at,
                     .width = static_cast<uint8_t>(piece),
                     .source_differed = source_differed});
    at += piece;
  }
}

const uint8_t* store_comparison::side_bytes::at(uint32_t address, unsigned n) const {
  for (const auto& [start, bytes] : ranges)
    if (address - start < bytes.size() && address - start + n <= bytes.size())
      return bytes.data() + (address - start);
  return nullptr;
}

// Each side's stores merged into ranges where less than a small gap parts
// them, one read each; a range that cannot be read whole, store by store.
void store_comparison::read(side& one, bool reference, side_bytes& out) const {
  constexpr uint32_t gap = 64;
  std::vector<std::pair<uint32_t, uint32_t>> spans;  // start, end
  for (const kept_store& k : kept_) {
    const uint32_t a = reference ? k.reference_address : k.subject_address;
    spans.emplace_back(a, a + k.width);
  }
  std::sort(spans.begin(), spans.end());
  auto read_span = [&](uint32_t start, uint32_t end) {
    std::vector<uint8_t> bytes(end - start);
    if (!one.read_memory(start, bytes.data(), bytes.size())) return false;
    out.ranges.emplace_back(start, std::move(bytes));
    return true;
  };
  for (size_t i = 0; i < spans.size();) {
    size_t j = i + 1;
    uint32_t end = spans[i].second;
    while (j < spans.size() && spans[j].first <= end + gap)
      end = std::max(end, spans[j++].second);
    if (!read_span(spans[i].first, end)) {
      // The first failure says why (a stub lost says how it ended).
      const std::string why = one.failure;
      bool all = true;
      for (size_t k = i; k < j; ++k)
        all = read_span(spans[k].first, spans[k].second) && all;
      if (!all) one.failure = why;
    }
    i = j;
  }
}

bool store_comparison::check() {
  difference_ = memory_difference{};
  difference_step_ = -1;
  error_.clear();
  if (kept_.empty()) return true;
  side_bytes rb, sb;
  read(ref_, true, rb);
  read(sub_, false, sb);
  // A byte is its last writer's; the earliest store whose bytes differ
  // is named. A store partly written over is compared byte by byte where
  // it is the last writer.
  auto written_later = [&](size_t i, uint32_t address) {
    for (size_t j = i + 1; j < kept_.size(); ++j)
      if (address - kept_[j].reference_address < kept_[j].width) return true;
    return false;
  };
  const kept_store* failed = nullptr;
  for (size_t i = kept_.size(); i-- > 0;) {
    const kept_store& k = kept_[i];
    const uint8_t* a = rb.at(k.reference_address, k.width);
    const uint8_t* b = sb.at(k.subject_address, k.width);
    if (!a || !b) {
      // The side's stub failed, or its memory is not where its registers
      // place the store: nothing can be said of it.
      side& one = a ? sub_ : ref_;
      char at[96];
      std::snprintf(at, sizeof at, " (reading the %u bytes a store wrote at %08x, step %lld)",
                    k.width, a ? k.subject_address : k.reference_address, k.step);
      error_ = one.role() + ": " +
               (one.failure.empty() ? std::string("its memory cannot be read") : one.failure) + at;
      kept_.clear();
      return false;
    }
    bool differs = false, whole = true;
    for (unsigned n = 0; n < k.width; ++n)
      if (written_later(i, k.reference_address + n))
        whole = false;
      else if (a[n] != b[n])
        differs = true;
    if (differs && !(whole && explained(k, a, b))) failed = &k;
  }
  if (failed)
    difference_ = {failed->reference_address, failed->subject_address, failed->width,
                   hex_bytes(rb.at(failed->reference_address, failed->width), failed->width),
                   hex_bytes(sb.at(failed->subject_address, failed->width), failed->width)};
  difference_step_ = failed ? failed->step : -1;
  kept_.clear();
  return !failed;
}

// The ways stored bytes that differ are still the program's: as addresses
// on each side, as values the register comparison holds as computed from
// addresses, as a copy of memory that already differed.
bool store_comparison::explained(const kept_store& k, const uint8_t* a, const uint8_t* b) {
  const unsigned n = k.width;
  uint32_t wa = 0, wb = 0;
  if (k.status_word) {
    std::memcpy(&wa, a, 2);
    std::memcpy(&wb, b, 2);
    return !((wa ^ wb) & 0x7f00u) && rules_.take(rule::status_word_bits);
  }
  if (k.mxcsr) {
    std::memcpy(&wa, a, 4);
    std::memcpy(&wb, b, 4);
    return !((wa ^ wb) & ~0x3fu) && !sub_.native() && rules_.take(rule::mxcsr_exception_flags);
  }
  if (n % 4 == 0 && rules_.on(rule::stored_addresses)) {
    bool addresses = true;
    for (unsigned i = 0; i < n && addresses; i += 4) {
      std::memcpy(&wa, a + i, 4);
      std::memcpy(&wb, b + i, 4);
      addresses = wa == wb || one_address(wa, wb);
    }
    if (addresses) return rules_.take(rule::stored_addresses);
  }
  // What the register comparison holds as computed from addresses.
  if (registers_.memory_tainted(k.reference_address, n) && rules_.take(rule::memory_taint))
    return true;
  return k.source_differed && rules_.take(rule::copied_memory);
}

// Two words that are one address on each side (or one descriptor, one
// mangled pointer), as the register comparison holds them; a store learns
// no delta: a word in a region whose delta is not known yet is no address.
bool store_comparison::one_address(uint32_t reference, uint32_t subject) {
  const memory_region* region = deltas_.region_of(reference);
  return (!region || region->delta_known) && registers_.explained(reference, subject);
}

void store_comparison::note_not_compared(std::vector<std::string>& not_compared) const {
  not_compared.push_back(
      "memory written by unchecked code (the loader, the vDSO, a tool's objects), by a call the "
      "tool ran as one unit, and by system calls (the buffers of those that ask the kernel are "
      "copied)");
  if (long_strings_)
    not_compared.push_back("memory written by rep string instructions beyond " +
                           std::to_string(longest_string) + " bytes (" +
                           std::to_string(long_strings_) + ")");
  if (state_images_)
    not_compared.push_back(
        "x87 and SSE state images stored (fnstenv, fnsave, fxsave, xsave: " +
        std::to_string(state_images_) +
        "): they hold the last x87 instruction's address, and fields each tool fills its own way");
  if (unplaced_)
    not_compared.push_back("stores through gs before their thread's read of gs:0 gave its base (" +
                           std::to_string(unplaced_) + ")");
}
