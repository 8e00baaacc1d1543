#include "system_calls.h"

#include <algorithm>
#include <iterator>
#include <vector>

namespace {

// System calls whose results depend on the kernel's view rather than on
// the program (times, ids, file status, random bytes): the reference's
// result, and its output buffer (in the register named, `size` bytes, or
// as many as the call returned when size is 0), go into the subject.
struct copied_call {
  uint32_t number;
  int buffer;  // general register holding the buffer's address, -1: none
  uint32_t size;
};
constexpr copied_call copied_calls[] = {
    {13, EBX, 4},     // time
    {20, -1, 0},      // getpid
    {43, EBX, 16},    // times
    {78, EBX, 8},     // gettimeofday
    {85, ECX, 0},     // readlink
    {116, EBX, 64},   // sysinfo
    {122, EBX, 390},  // uname
    {191, ECX, 8},    // ugetrlimit
    {195, ECX, 96},   // stat64
    {196, ECX, 96},   // lstat64
    {197, ECX, 96},   // fstat64
    {224, -1, 0},     // gettid
    {265, ECX, 8},    // clock_gettime
    {300, EDX, 96},   // fstatat64
    {340, ESI, 16},   // prlimit64
    {355, EBX, 0},    // getrandom
    {383, EDI, 256},  // statx
    {403, ECX, 16},   // clock_gettime64
};

}  // namespace

void after_system_call(uint32_t number, const machine_state& rb, const machine_state& sb,
                       side_pair& sides, state_comparison& comparison, address_deltas& deltas,
                       rule_counts& rules) {
  side &ref = sides.ref, &sub = sides.sub;
  deltas.refresh();
  const uint32_t r = ref.state.gpr[EAX], s = sub.state.gpr[EAX];
  if (r != s && r < 0xfffff000u && s < 0xfffff000u && rules.on(rule::address_deltas)) {
    // The break moves, and a mapping's place is the kernel's (or the
    // tool's) choice: addresses into them differ by this delta.
    if (number == sys_brk && rb.gpr[EBX] == 0) {
      deltas.learn(r, r + (64u << 20), s - r, "[brk]");
      rules.take(rule::address_deltas);
    } else if (number == sys_mmap2) {
      deltas.learn(r, r + rb.gpr[ECX] - 1, s - r, "[mmap]");
      rules.take(rule::address_deltas);
    }
  }
  constexpr uint32_t opening[] = {5, 8, 41, 63, 295, 330, 359, 437};  // open ... openat2
  if (r != s && r < 65536 && s < 65536 &&
      std::find(std::begin(opening), std::end(opening), number) != std::end(opening) &&
      rules.take(rule::descriptor_numbers))
    comparison.learn_descriptor(r, s);
  // F_GETFL's O_LARGEFILE: a 64-bit kernel sets it on every open, and
  // qemu-user's host has no such flag to give back.
  constexpr uint32_t fcntl_calls[] = {55, 221}, f_getfl = 3, o_largefile = 0x8000;
  if ((r ^ s) == o_largefile && rb.gpr[ECX] == f_getfl &&
      std::find(std::begin(fcntl_calls), std::end(fcntl_calls), number) != std::end(fcntl_calls) &&
      rules.take(rule::syscall_results_copied))
    sub.write_register(EAX, r);
  for (const auto& c : copied_calls) {
    if (c.number != number || !rules.take(rule::syscall_results_copied)) continue;
    const uint32_t result = ref.state.gpr[EAX];
    if (sub.state.gpr[EAX] != result) sub.write_register(EAX, result);
    if (c.buffer >= 0 && result < 0xfffff000u) {
      uint32_t size = c.size ? c.size : result;
      uint32_t from = rb.gpr[c.buffer], to = sb.gpr[c.buffer];
      std::vector<uint8_t> bytes(size > 65536 ? 65536 : size);
      if (from && to && !bytes.empty() && ref.read_memory(from, bytes.data(), bytes.size()))
        sub.write_memory(to, bytes.data(), bytes.size());
    }
  }
}
