#include "lockstep.h"

#include <algorithm>
#include <array>
#include <chrono>
#include <csignal>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>

#include "address_deltas.h"
#include "elf_image.h"
#include "instruction_info.h"
#include "processor_placement.h"
#include "lockstep_side.h"

namespace {

// i386 system call numbers that lockstep treats specially.
enum : uint32_t {
  sys_fork = 2,
  sys_brk = 45,
  sys_mmap2 = 192,
  sys_clone = 120,
  sys_vfork = 190,
  sys_clone3 = 435,
};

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

// The register ids of a difference, in report order.
enum reg_id : uint8_t {
  id_eip = 8,
  id_eflags = 9,
  id_st0 = 10,
  id_fctrl = 18,
  id_fstat = 19,
  id_xmm0 = 20,
  id_mxcsr = 28,
  id_ymm0h = 29,
  id_count = 37
};

// The hardware capabilities both sides are denied, so that the C library
// picks the same (plain SSE2) string routines under every tool.
constexpr const char* hwcaps_mask =
    "GLIBC_TUNABLES=glibc.cpu.hwcaps=-AVX,-AVX2,-AVX512F,-SSE3,-SSSE3,-SSE4_1,-SSE4_2,-ERMS,"
    "-FSRM,-BMI1,-BMI2,-LZCNT,-POPCNT,-MOVBE,-Fast_Unaligned_Load,-Fast_Unaligned_Copy,"
    "-Fast_Rep_String,-Fast_Copy_Backward,-Slow_BSF,-Prefer_No_VZEROUPPER";

std::string hex32(uint32_t v) {
  char t[16];
  std::snprintf(t, sizeof t, "%08x", v);
  return t;
}

std::string hex_bytes(const uint8_t* b, size_t n, bool little_endian_number) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", b[little_endian_number ? n - 1 - i : i]);
    if (!little_endian_number && i) s += ' ';
    s += t;
  }
  return s;
}

std::string signal_name(int sig) {
  const char* abbrev = sigabbrev_np(sig);
  return abbrev ? std::string("SIG") + abbrev : "signal " + std::to_string(sig);
}

std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

struct range {
  uint32_t low = 0, high = 0;  // [low, high)
  bool holds(uint32_t a) const { return a >= low && a < high; }
};

// What each side's start-up told us: where its program and its loader
// are, where main is.
struct loaded_object {
  std::string name;
  uint32_t base = 0;
};

struct side_map {
  uint32_t exe_base = 0, main = 0, random = 0, loader_base = 0;
  range exe, loader, vdso;
  std::vector<range> foreign;  // objects only this side has
  bool in_foreign(uint32_t eip) const {
    return std::ranges::any_of(foreign, [&](const range& r) { return r.holds(eip); });
  }
  bool unchecked(uint32_t eip) const {
    return loader.holds(eip) || vdso.holds(eip) || in_foreign(eip);
  }
};

struct window_slot {
  long long step;
  uint32_t reference_eip, subject_eip;
  uint8_t reference_code[16], subject_code[16];
};

// How a general register that differs after an instruction is let pass;
// each way takes (counts) a rule of its own.
enum class gpr_difference {
  pointer_like,  // the two values are addresses that differ by a known delta
  tainted,       // passes, and what is computed from it is suspect
  allowed,       // passes, and leaves no taint
  unexplained,
};

class lockstep_run {
 public:
  lockstep_run(const lockstep_settings& s, lockstep_result& r,
               const processor_placement& placement)
      : s_(s),
        r_(r),
        placement_(placement),
        ref_owned_(side_for(s.reference)),
        sub_owned_(side_for(s.subject)),
        ref_(*ref_owned_),
        sub_(*sub_owned_) {
    for (auto& w : window_) w.step = -1;
  }
  void run();
  lockstep_side& reference_side() { return ref_; }
  lockstep_side& subject_side() { return sub_; }
  void run_solo(lockstep_side& side, const side_plan& plan, const std::string& file);

 private:
  bool start();
  bool map_side(lockstep_side& side, const elf_image& img, side_map& m);
  bool run_to_main();
  std::vector<loaded_object> link_map(lockstep_side& side, const side_map& m, const elf_image& img);
  void find_foreign_objects();
  void learn_stack_at_main();
  bool explained(uint32_t a, uint32_t b);
  bool both(bool (lockstep_side::*send)(), stop_event& re, stop_event& se);
  bool read_both_registers();
  bool step_both(stop_event& re, stop_event& se);
  static bool step_alone(lockstep_side& side, stop_event& e);
  bool over_unit(const instruction_info& ri, const instruction_info& si, stop_event& re,
                 stop_event& se);
  bool leave_unchecked(stop_event& e);
  void after_syscall(uint32_t number, const machine_state& rb, const machine_state& sb);
  bool compare(const instruction_info& done, const instruction_info& next, bool relaxed);
  void compare_gprs(const instruction_info& done, bool relaxed, bool from_pointers,
                    uint8_t suspect);
  gpr_difference explain_gpr(int i, const instruction_info& done, bool relaxed,
                             bool from_pointers, uint8_t suspect);
  bool partial_write_explains(int i, const instruction_info& done);
  void compare_eflags(const instruction_info& next, bool relaxed, bool from_pointers);
  void compare_x87(const instruction_info& next, bool relaxed);
  void compare_sse(const instruction_info& done, bool relaxed, bool from_pointers);
  void differs(int id) { diff_[diff_count_++] = static_cast<uint8_t>(id); }
  bool catch_up_reference();
  bool step_and_compare();
  bool advance(const instruction_info& ri, const instruction_info& si);
  bool continue_both_to_end();
  bool caught_up_after_divergence(const instruction_info& ri);
  void run_rest_unwatched();
  void release_sides();
  void record_divergence(const std::string& reason);
  void finish_events(const stop_event& re, const stop_event& se);
  void finish_outputs();
  executed_instruction describe(const window_slot& w);
  std::string where(uint32_t eip);
  static std::string value_text(const machine_state& m, int id);
  void note(const std::string& text) { r_.not_compared.push_back(text); }

  const lockstep_settings& s_;
  lockstep_result& r_;
  const processor_placement& placement_;
  std::unique_ptr<lockstep_side> ref_owned_, sub_owned_;
  lockstep_side &ref_, &sub_;
  elf_image ref_img_, sub_img_;
  side_map ref_map_, sub_map_;
  address_deltas deltas_;
  std::map<std::string, elf_image> images_;  // for naming addresses
  bool x87_ = false, sse_ = false, ymm_ = false, mask_mxcsr_ = false;
  uint8_t pointer_like_ = 0, tainted_ = 0, xmm_tainted_ = 0;
  bool x87_tainted_ = false;
  std::vector<std::pair<uint32_t, uint32_t>> descriptors_;  // reference, subject
  uint32_t pointer_guard_ = 0;
  bool guard_known_ = false;
  std::array<uint8_t, id_count> diff_{};
  int diff_count_ = 0;
  std::array<window_slot, 256> window_;
  long long step_ = 0;
  bool done_ = false;
};

bool lockstep_run::start() {
  std::string error;
  ref_img_ = read_elf(s_.reference_file, error);
  if (ref_img_.ok) sub_img_ = read_elf(s_.subject_file, error);
  if (!ref_img_.ok || !sub_img_.ok) {
    r_.error = error;
    return false;
  }
  if (!ref_img_.find("main") || !sub_img_.find("main")) {
    r_.error = "no symbol main in " + (ref_img_.find("main") ? s_.subject_file : s_.reference_file);
    return false;
  }
  if (!ref_.open(s_.reference, error) || !sub_.open(s_.subject, error)) {
    r_.error = error;
    return false;
  }
  if (!r_.rules.on(rule::x87_physical_order)) {
    ref_.read_x87_as_logical();
    sub_.read_x87_as_logical();
  }
  r_.reference.stub = stub_kind_name(ref_.kind());
  r_.subject.stub = stub_kind_name(sub_.kind());
  const register_layout &rl = ref_.layout(), &sl = sub_.layout();
  x87_ = rl.has_x87() && sl.has_x87();
  sse_ = rl.has_sse() && sl.has_sse();
  ymm_ = rl.has_ymm() && sl.has_ymm();
  mask_mxcsr_ = !sub_.native();
  note("memory: only registers and outputs are compared (a wrong store shows at the next load)");
  note("segment registers");
  if (!x87_) note("x87 registers: a stub does not give them");
  if (!sse_) note("xmm registers and mxcsr: a stub does not give them");
  if (!ymm_)
    note(std::string("ymm upper halves: the ") +
         (rl.has_ymm() ? "subject's" : "reference's") + " stub (" +
         stub_kind_name(rl.has_ymm() ? sub_.kind() : ref_.kind()) + ") does not give them");
  note("standard error: the stubs print there");
  return true;
}

// Reads the side's auxiliary vector: where its program and loader are.
bool lockstep_run::map_side(lockstep_side& side, const elf_image& img, side_map& m) {
  std::vector<uint8_t> auxv = side.read_auxv();
  uint32_t phdr = 0, base = 0, vdso = 0;
  for (size_t i = 0; i + 8 <= auxv.size(); i += 8) {
    uint32_t key, value;
    std::memcpy(&key, &auxv[i], 4);
    std::memcpy(&value, &auxv[i + 4], 4);
    if (key == 3) phdr = value;
    if (key == 7) base = value;
    if (key == 25) m.random = value;
    if (key == 33) vdso = value;
  }
  if (!phdr) {
    r_.error = side.role() + ": its stub gives no auxiliary vector (AT_PHDR), so main cannot be found";
    return false;
  }
  m.exe_base = phdr - img.phdr_vaddr;
  m.exe = {m.exe_base + img.low, m.exe_base + img.high};
  m.main = m.exe_base + img.find("main")->value;
  m.loader_base = base;
  if (base && !img.interpreter.empty()) {
    std::string error;
    auto& loader = images_[img.interpreter];
    if (!loader.ok) loader = read_elf(img.interpreter, error);
    m.loader = {base + loader.low, base + (loader.ok ? loader.high : 0x40000)};
  }
  if (vdso) m.vdso = {vdso, vdso + 0x4000};
  return true;
}

bool lockstep_run::both(bool (lockstep_side::*send)(), stop_event& re, stop_event& se) {
  if (!(ref_.*send)() || !(sub_.*send)()) {
    r_.error = "a stub closed the connection";
    return false;
  }
  re = ref_.receive_stop();
  se = sub_.receive_stop();
  if (re.what == stop_event::lost || se.what == stop_event::lost) {
    r_.error = (re.what == stop_event::lost ? ref_.role() + ": " + ref_.failure
                                            : sub_.role() + ": " + sub_.failure);
    return false;
  }
  return true;
}

// One step of each side and its registers, the two overlapped: both steps
// go out before either stop is awaited, and the subject (the slower, whose
// stub's round trip is the step's cost) is awaited first, so that the
// reference has stepped on its own processor meanwhile and its stop is
// taken without waiting. (A read cannot go out with the step: qemu-user
// would answer it before stepping.)
bool lockstep_run::step_both(stop_event& re, stop_event& se) {
  if (!ref_.send_step() || !sub_.send_step()) {
    r_.error = "a stub closed the connection";
    return false;
  }
  se = sub_.receive_stop();
  if (se.what == stop_event::trapped &&
      (!sub_.send_read_registers() || !sub_.receive_registers()))
    se.what = stop_event::lost;
  re = ref_.receive_stop();
  if (re.what == stop_event::trapped &&
      (!ref_.send_read_registers() || !ref_.receive_registers()))
    re.what = stop_event::lost;
  if (re.what == stop_event::lost || se.what == stop_event::lost) {
    r_.error = re.what == stop_event::lost ? ref_.role() + ": " + ref_.failure
                                           : sub_.role() + ": " + sub_.failure;
    return false;
  }
  return true;
}

bool lockstep_run::read_both_registers() {
  if (!ref_.send_read_registers() || !sub_.send_read_registers() || !ref_.receive_registers() ||
      !sub_.receive_registers()) {
    r_.error = "registers could not be read: " + ref_.failure + sub_.failure;
    return false;
  }
  return true;
}

bool lockstep_run::run_to_main() {
  if (!map_side(ref_, ref_img_, ref_map_) || !map_side(sub_, sub_img_, sub_map_)) return false;
  // The stack guard and the pointer guard are drawn from these bytes.
  uint8_t random[16];
  if (r_.rules.on(rule::at_random_copied) && ref_map_.random && sub_map_.random &&
      ref_.read_memory(ref_map_.random, random, 16) &&
      sub_.write_memory(sub_map_.random, random, 16)) {
    r_.rules.take(rule::at_random_copied);
    // The C library's pointer guard is the second word of these bytes.
    std::memcpy(&pointer_guard_, random + 4, 4);
    guard_known_ = true;
  }
  if (!ref_.set_breakpoint(ref_map_.main, true) || !sub_.set_breakpoint(sub_map_.main, true)) {
    r_.error = "a stub refused a breakpoint at main";
    return false;
  }
  stop_event re, se;
  if (!both(&lockstep_side::send_continue, re, se)) return false;
  if (re.what != stop_event::trapped || se.what != stop_event::trapped) {
    finish_events(re, se);
    if (!done_) r_.error = "a side did not reach main";
    return false;
  }
  ref_.set_breakpoint(ref_map_.main, false);
  sub_.set_breakpoint(sub_map_.main, false);
  if (!read_both_registers()) return false;
  deltas_.watch(ref_.native() ? ref_.inferior_pid() : -1);
  if (r_.rules.on(rule::address_deltas)) {
  deltas_.learn(ref_map_.exe.low, ref_map_.exe.high - 1, sub_map_.exe.low - ref_map_.exe.low,
                "[program]");
  if (ref_map_.loader.high && sub_map_.loader.high)
    deltas_.learn(ref_map_.loader.low, ref_map_.loader.high - 1,
                  sub_map_.loader.low - ref_map_.loader.low, "[loader]");
  }
  if (r_.rules.take(rule::stack_at_main)) learn_stack_at_main();
  if (r_.rules.on(rule::tool_objects_unchecked)) find_foreign_objects();
  r_.rules.take(rule::loader_unchecked);
  r_.rules.take(rule::same_hardware_caps);
  return true;
}

// At main's first instruction: [esp] the return address, [esp+4] argc,
// [esp+8] argv, [esp+12] envp.
void lockstep_run::learn_stack_at_main() {
  uint32_t rf[4], sf[4];
  const uint32_t re = ref_.state.gpr[ESP], se = sub_.state.gpr[ESP];
  if (!ref_.read_memory(re, reinterpret_cast<uint8_t*>(rf), 16) ||
      !sub_.read_memory(se, reinterpret_cast<uint8_t*>(sf), 16))
    return;
  // The argument and environment pointers, paired by index.
  std::vector<std::pair<uint32_t, uint32_t>> strings;
  for (int list = 0; list < 2; ++list) {
    uint32_t ra = rf[2 + list], sa = sf[2 + list];
    for (int i = 0; i < 4096; ++i, ra += 4, sa += 4) {
      uint32_t rp, sp;
      if (!ref_.read_memory(ra, reinterpret_cast<uint8_t*>(&rp), 4) ||
          !sub_.read_memory(sa, reinterpret_cast<uint8_t*>(&sp), 4) || !rp || !sp)
        break;
      // The strings lie above the arrays, in the stack's top pages.
      if (rp > rf[2] && rp - rf[2] < (1u << 20)) strings.push_back({rp, sp});
    }
  }
  std::sort(strings.begin(), strings.end());
  const uint32_t lowest = strings.empty() ? rf[2] + 4096 : strings.front().first;
  deltas_.learn(re - (16u << 20), rf[2] - 1, se - re, "[stack frames]");
  deltas_.learn(rf[2], lowest - 1, sf[2] - rf[2], "[argv]");
  for (size_t i = 0; i < strings.size(); ++i) {
    const uint32_t end = i + 1 < strings.size() ? strings[i + 1].first - 1 : strings[i].first + 4095;
    if (end >= strings[i].first)
      deltas_.learn(strings[i].first, end, strings[i].second - strings[i].first, "[argv strings]");
  }
}

// The side's loaded objects, from the loader's r_debug and its list.
std::vector<loaded_object> lockstep_run::link_map(lockstep_side& side, const side_map& m,
                                                  const elf_image& img) {
  std::vector<loaded_object> objects;
  auto loader = images_.find(img.interpreter);
  if (loader == images_.end() || !loader->second.ok) return objects;
  const elf_symbol* debug = loader->second.find_object("_r_debug");
  uint32_t entry;
  if (!debug || !side.read_memory(m.loader_base + debug->value + 4, reinterpret_cast<uint8_t*>(&entry), 4))
    return objects;
  for (int n = 0; entry && n < 256; ++n) {
    uint32_t l[4];  // l_addr, l_name, l_ld, l_next
    if (!side.read_memory(entry, reinterpret_cast<uint8_t*>(l), 16)) break;
    char name[256] = {};
    for (size_t i = 0; i + 1 < sizeof name && l[1]; ++i)
      if (!side.read_memory(l[1] + i, reinterpret_cast<uint8_t*>(name + i), 1) || !name[i]) break;
    objects.push_back({name, l[0]});
    entry = l[3];
  }
  return objects;
}

void lockstep_run::find_foreign_objects() {
  auto base_name = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  const std::vector<loaded_object> mine = link_map(ref_, ref_map_, ref_img_);
  for (const loaded_object& o : link_map(sub_, sub_map_, sub_img_)) {
    if (o.name.empty()) continue;
    bool shared = false;
    for (const loaded_object& r : mine) shared = shared || base_name(r.name) == base_name(o.name);
    if (shared) continue;
    std::string error;
    elf_image img = read_elf(o.name, error);
    if (!img.ok) continue;
    sub_map_.foreign.push_back({o.base + img.low, o.base + img.high});
    r_.rules.take(rule::tool_objects_unchecked);
  }
}

bool lockstep_run::explained(uint32_t a, uint32_t b) {
  bool learned;
  for (const auto& [ra, sb] : descriptors_)
    if (a == ra && b == sb) return r_.rules.take(rule::descriptor_numbers);
  if (!r_.rules.on(rule::address_deltas)) return false;
  if (deltas_.explains(a, b, learned)) {
    r_.rules.take(rule::address_deltas);
    return true;
  }
  if (guard_known_ && r_.rules.on(rule::mangled_pointers)) {
    auto demangle = [&](uint32_t v) { return ((v >> 9) | (v << 23)) ^ pointer_guard_; };
    const uint32_t da = demangle(a), db = demangle(b);
    const memory_region* region = deltas_.region_of(da);
    if (region && region->delta_known && db - da == region->delta) {
      r_.rules.take(rule::mangled_pointers);
      return true;
    }
  }
  return false;
}

bool lockstep_run::step_alone(lockstep_side& side, stop_event& e) {
  if (!side.send_step()) return false;
  e = side.receive_stop();
  if (e.what != stop_event::trapped) return false;
  return side.send_read_registers() && side.receive_registers();
}

// Whether a side is in code that is not compared: the loader, the vDSO,
// and the code of an object only it has until that code returns (what it
// calls is the tool's business too).
struct unchecked_walk {
  const side_map& map;
  uint32_t entered_at = 0;  // esp on entry to a foreign object's code
  bool inside(const machine_state& m) {
    const uint32_t eip = m.eip, esp = m.gpr[ESP];
    if (!entered_at && map.in_foreign(eip)) entered_at = esp;
    if (entered_at && esp > entered_at && !map.in_foreign(eip)) entered_at = 0;
    return entered_at || map.unchecked(eip);
  }
};

// Runs the sides that are in unchecked code until both are out of it, both
// stepped at once while both are in it; false, with how a side stopped
// there, when it did not stop on its step.
bool lockstep_run::leave_unchecked(stop_event& e) {
  unchecked_walk ref{ref_map_}, sub{sub_map_};
  bool ref_in = ref_map_.unchecked(ref_.state.eip) && r_.rules.take(rule::loader_unchecked) &&
                ref.inside(ref_.state);
  bool sub_in = sub_map_.unchecked(sub_.state.eip) && r_.rules.take(rule::loader_unchecked) &&
                sub.inside(sub_.state);
  for (long long n = 0; n < 10000000 && (ref_in || sub_in); ++n) {
    if (ref_in && sub_in) {
      stop_event re, se;
      if (!step_both(re, se)) return false;
      e = re.what != stop_event::trapped ? re : se;
      if (e.what != stop_event::trapped) return false;
    } else if (!step_alone(ref_in ? ref_ : sub_, e)) {
      return false;
    }
    ref_in = ref_in && ref.inside(ref_.state);
    sub_in = sub_in && sub.inside(sub_.state);
  }
  return true;
}

// Steps an instruction stepped as one unit: a breakpoint after it on each
// side, and both continued to it.
bool lockstep_run::over_unit(const instruction_info& ri, const instruction_info& si,
                             stop_event& re, stop_event& se) {
  const uint32_t rnext = ref_.state.eip + ri.length, snext = sub_.state.eip + si.length;
  if (!ref_.set_breakpoint(rnext, true) || !sub_.set_breakpoint(snext, true)) {
    r_.error = "a stub refused a breakpoint";
    return false;
  }
  if (!both(&lockstep_side::send_continue, re, se)) return false;
  if (re.what == stop_event::trapped) ref_.set_breakpoint(rnext, false);
  if (se.what == stop_event::trapped) sub_.set_breakpoint(snext, false);
  return true;
}

void lockstep_run::after_syscall(uint32_t number, const machine_state& rb,
                                 const machine_state& sb) {
  deltas_.refresh();
  const uint32_t r = ref_.state.gpr[EAX], s = sub_.state.gpr[EAX];
  if (r != s && r < 0xfffff000u && s < 0xfffff000u && r_.rules.on(rule::address_deltas)) {
    // The break moves, and a mapping's place is the kernel's (or the
    // tool's) choice: addresses into them differ by this delta.
    if (number == sys_brk && rb.gpr[EBX] == 0) {
      deltas_.learn(r, r + (64u << 20), s - r, "[brk]");
      r_.rules.take(rule::address_deltas);
    } else if (number == sys_mmap2) {
      deltas_.learn(r, r + rb.gpr[ECX] - 1, s - r, "[mmap]");
      r_.rules.take(rule::address_deltas);
    }
  }
  constexpr uint32_t opening[] = {5, 8, 41, 63, 295, 330, 359, 437};  // open ... openat2
  if (r != s && r < 65536 && s < 65536 &&
      std::find(std::begin(opening), std::end(opening), number) != std::end(opening) &&
      r_.rules.take(rule::descriptor_numbers))
    descriptors_.push_back({r, s});
  for (const auto& c : copied_calls) {
    if (c.number != number || !r_.rules.take(rule::syscall_results_copied)) continue;
    const uint32_t result = ref_.state.gpr[EAX];
    if (sub_.state.gpr[EAX] != result) sub_.write_eax(result);
    if (c.buffer >= 0 && result < 0xfffff000u) {
      uint32_t size = c.size ? c.size : result;
      uint32_t from = rb.gpr[c.buffer], to = sb.gpr[c.buffer];
      std::vector<uint8_t> bytes(size > 65536 ? 65536 : size);
      if (from && to && !bytes.empty() && ref_.read_memory(from, bytes.data(), bytes.size()))
        sub_.write_memory(to, bytes.data(), bytes.size());
    }
  }
}

std::string lockstep_run::value_text(const machine_state& m, int id) {
  if (id < 8) return hex32(m.gpr[id]);
  if (id == id_eip) return hex32(m.eip);
  if (id == id_eflags) return hex32(m.eflags);
  if (id < id_fctrl) return hex_bytes(m.st[id - id_st0], 10, true);
  if (id == id_fctrl) return hex32(m.fctrl);
  if (id == id_fstat) return hex32(m.fstat);
  if (id < id_mxcsr) return hex_bytes(m.xmm[id - id_xmm0], 16, true);
  if (id == id_mxcsr) return hex32(m.mxcsr);
  return hex_bytes(m.ymmh[id - id_ymm0h], 16, true);
}

std::string id_name(int id) {
  static const char* const fixed[] = {"eip", "eflags"};
  if (id < 8) return gpr_names[id];
  if (id < id_st0) return fixed[id - id_eip];
  if (id < id_fctrl) return "st" + std::to_string(id - id_st0);
  if (id == id_fctrl) return "fctrl";
  if (id == id_fstat) return "fstat";
  if (id < id_mxcsr) return "xmm" + std::to_string(id - id_xmm0);
  if (id == id_mxcsr) return "mxcsr";
  return "ymm" + std::to_string(id - id_ymm0h) + "h";
}

// Compares the states after `done` ran, before `next` runs; the
// differences that no rule explains are left in diff_. `relaxed`: the
// state comes from unchecked code (the loader), so differences there are
// tainted rather than divergences.
bool lockstep_run::compare(const instruction_info& done, const instruction_info& next,
                           bool relaxed) {
  const machine_state &r = ref_.state, &s = sub_.state;
  relaxed = relaxed && r_.rules.on(rule::loader_unchecked);
  diff_count_ = 0;
  if (r.eip != s.eip && !explained(r.eip, s.eip)) differs(id_eip);
  const uint8_t suspect = pointer_like_ | tainted_;
  const bool from_pointers = (done.gprs_read & suspect) || (done.xmms_read & xmm_tainted_);
  compare_gprs(done, relaxed, from_pointers, suspect);
  compare_eflags(next, relaxed, from_pointers);
  if (x87_) compare_x87(next, relaxed);
  if (sse_) compare_sse(done, relaxed, from_pointers);
  return diff_count_ == 0;
}

void lockstep_run::compare_gprs(const instruction_info& done, bool relaxed, bool from_pointers,
                                uint8_t suspect) {
  uint8_t pointer_like = 0;
  for (int i = 0; i < GPR_COUNT; ++i) {
    const uint32_t a = ref_.state.gpr[i], b = sub_.state.gpr[i];
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    if (a == b) {
      tainted_ &= ~bit;
      continue;
    }
    switch (explain_gpr(i, done, relaxed, from_pointers, suspect)) {
      case gpr_difference::pointer_like:
        pointer_like |= bit;
        tainted_ &= ~bit;
        break;
      case gpr_difference::tainted:
        tainted_ |= bit;
        break;
      case gpr_difference::allowed:
        break;
      case gpr_difference::unexplained:
        differs(i);
        break;
    }
  }
  pointer_like_ = pointer_like;
}

gpr_difference lockstep_run::explain_gpr(int i, const instruction_info& done, bool relaxed,
                                         bool from_pointers, uint8_t suspect) {
  const uint32_t a = ref_.state.gpr[i], b = sub_.state.gpr[i];
  const uint8_t bit = static_cast<uint8_t>(1u << i);
  const bool written = done.gprs_written & bit;
  if (explained(a, b)) return gpr_difference::pointer_like;
  if ((suspect & bit) && written && partial_write_explains(i, done)) return gpr_difference::tainted;
  if (written && done.reads_thread_block && r_.rules.take(rule::thread_block_ids))
    return gpr_difference::tainted;
  if (i == EAX && done.stores_status_word && !((a ^ b) & 0xffff7f00u) &&
      r_.rules.take(rule::status_word_bits))
    return gpr_difference::allowed;
  if (relaxed && r_.rules.take(rule::loader_unchecked)) return gpr_difference::tainted;
  if ((((tainted_ & bit) && !written) || (written && from_pointers)) &&
      r_.rules.take(rule::pointer_taint))
    return gpr_difference::tainted;
  return gpr_difference::unexplained;
}

// A suspect register that `done` wrote only a part of, where the part
// written is the same on both sides (fnstsw's condition codes apart).
bool lockstep_run::partial_write_explains(int i, const instruction_info& done) {
  const uint32_t d = ref_.state.gpr[i] ^ sub_.state.gpr[i];
  const uint32_t part = done.written_bits[i];
  if (part == ~0u || (d & part & (done.stores_status_word ? 0x7f00u : ~0u))) return false;
  if (done.stores_status_word && (d & 0xffu) && !r_.rules.take(rule::status_word_bits))
    return false;
  return r_.rules.take(rule::partial_writes);
}

void lockstep_run::compare_eflags(const instruction_info& next, bool relaxed, bool from_pointers) {
  const uint32_t flags = 0xcd5;  // CF PF AF ZF SF DF OF
  const uint32_t d = (ref_.state.eflags ^ sub_.state.eflags) & flags;
  if (!d) return;
  if (!(d & next.eflags_read) && r_.rules.take(rule::flags_where_read)) return;
  if (relaxed && r_.rules.take(rule::loader_unchecked)) return;
  if (from_pointers && r_.rules.take(rule::pointer_taint)) return;
  differs(id_eflags);
}

void lockstep_run::compare_x87(const instruction_info& next, bool relaxed) {
  const machine_state &r = ref_.state, &s = sub_.state;
  if (sub_.layout().x87_physical && (s.fstat >> 11 & 7)) r_.rules.take(rule::x87_physical_order);
  bool stack_same = true;
  for (int i = 0; i < 8; ++i)
    if (std::memcmp(r.st[i], s.st[i], 10) != 0) {
      stack_same = false;
      if (!x87_tainted_ && !relaxed) differs(id_st0 + i);
    }
  if (stack_same) x87_tainted_ = false;
  else if (relaxed || x87_tainted_) {
    x87_tainted_ = true;
    r_.rules.take(rule::loader_unchecked);
  }
  if (r.fctrl != s.fctrl && !relaxed) differs(id_fctrl);
  const uint32_t d = r.fstat ^ s.fstat;
  const uint32_t read = r_.rules.on(rule::x87_condition_codes_where_read) ? next.fstat_read
                                                                           : 0x4700u;
  if (d & (0x3800u | read)) {
    if (!relaxed) differs(id_fstat);
  } else if (d & 0x4700u) {
    r_.rules.take(rule::x87_condition_codes_where_read);
  }
}

void lockstep_run::compare_sse(const instruction_info& done, bool relaxed, bool from_pointers) {
  const machine_state &r = ref_.state, &s = sub_.state;
  for (int i = 0; i < 8; ++i) {
    const uint8_t bit = static_cast<uint8_t>(1u << i);
    const bool low_same = std::memcmp(r.xmm[i], s.xmm[i], 16) == 0;
    const bool high_same = !ymm_ || std::memcmp(r.ymmh[i], s.ymmh[i], 16) == 0;
    if (low_same && high_same) {
      xmm_tainted_ &= ~bit;
      continue;
    }
    const bool written = done.xmms_written & bit;
    if ((relaxed && r_.rules.take(rule::loader_unchecked)) ||
        ((((xmm_tainted_ & bit) && !written) || (written && from_pointers)) &&
         r_.rules.take(rule::pointer_taint))) {
      xmm_tainted_ |= bit;
      continue;
    }
    if (!low_same) differs(id_xmm0 + i);
    if (!high_same) differs(id_ymm0h + i);
  }
  uint32_t d = r.mxcsr ^ s.mxcsr;
  if (mask_mxcsr_ && (d & 0x3f) && r_.rules.take(rule::mxcsr_exception_flags)) d &= ~0x3fu;
  if (d && !relaxed) differs(id_mxcsr);
}

// The reference lags when the subject's tool ran several instructions in
// one step: it steps on, a few instructions at most, to the subject's eip.
bool lockstep_run::catch_up_reference() {
  if (!r_.rules.on(rule::lagging_side)) return false;
  const memory_region* region = deltas_.region_of(ref_.state.eip);
  if (!region || !region->delta_known) return false;
  const uint32_t target = sub_.state.eip - region->delta;
  stop_event e;
  for (int n = 0; n < 4; ++n) {
    if (!step_alone(ref_, e)) return false;
    if (ref_.state.eip == target) {
      r_.rules.take(rule::lagging_side);
      return true;
    }
  }
  return false;
}

std::string lockstep_run::where(uint32_t eip) {
  std::string file;
  uint32_t first = 0;
  if (ref_.native()) {
    std::ifstream maps("/proc/" + std::to_string(ref_.inferior_pid()) + "/maps");
    std::string line;
    std::map<std::string, uint32_t> starts;
    while (std::getline(maps, line)) {
      unsigned long long a, b;
      int name_at = 0;
      if (std::sscanf(line.c_str(), "%llx-%llx %*s %*s %*s %*s %n", &a, &b, &name_at) < 2) continue;
      std::string name = name_at > 0 ? line.substr(name_at) : "";
      if (name.empty()) continue;
      if (!starts.contains(name)) starts[name] = static_cast<uint32_t>(a);
      if (eip >= a && eip < b) {
        file = name;
        first = starts[name];
      }
    }
  }
  if (file.empty() && ref_map_.exe.holds(eip)) {
    file = s_.reference_file;
    first = ref_map_.exe.low;
  }
  if (file.empty()) return "0x" + hex32(eip);
  std::string error;
  auto& img = images_[file];
  if (!img.ok) img = read_elf(file, error);
  const uint32_t offset = eip - first;
  char text[64];
  std::snprintf(text, sizeof text, "+0x%x", offset);
  std::string out = file.substr(file.rfind('/') + 1) + text;
  if (const elf_symbol* f = img.ok ? img.function_at(offset + img.low) : nullptr) {
    std::snprintf(text, sizeof text, "+0x%x", offset + img.low - f->value);
    out += " <" + f->name + text + ">";
  }
  return out;
}

executed_instruction lockstep_run::describe(const window_slot& w) {
  executed_instruction e;
  e.step = w.step;
  e.reference_eip = w.reference_eip;
  e.subject_eip = w.subject_eip;
  e.where = where(w.reference_eip);
  instruction_info ri = decode_instruction(w.reference_code, 16);
  const unsigned n = ri.valid ? ri.length : 1;
  e.bytes = hex_bytes(w.reference_code, n, false);
  e.disassembly = disassemble(w.reference_code, 16, w.reference_eip);
  if (std::memcmp(w.reference_code, w.subject_code, n) != 0) {
    instruction_info si = decode_instruction(w.subject_code, 16);
    e.subject_bytes = hex_bytes(w.subject_code, si.valid ? si.length : 1, false);
    e.subject_disassembly = disassemble(w.subject_code, 16, w.subject_eip);
  }
  return e;
}

void lockstep_run::record_divergence(const std::string& reason) {
  r_.verdict = lockstep_result::diverged;
  r_.reason = reason;
  r_.registers.clear();
  for (int i = 0; i < diff_count_; ++i)
    r_.registers.push_back(
        {id_name(diff_[i]), value_text(ref_.state, diff_[i]), value_text(sub_.state, diff_[i])});
  r_.window.clear();
  const long long first = step_ - s_.window > 0 ? step_ - s_.window : 0;
  for (long long k = first; k <= step_ && k >= 0; ++k)
    if (window_[k % window_.size()].step == k) r_.window.push_back(describe(window_[k % window_.size()]));
  if (!r_.window.empty()) r_.at = r_.window.back();
}

std::string describe_event(const stop_event& e) {
  switch (e.what) {
    case stop_event::exited: return "exit " + std::to_string(e.number);
    case stop_event::killed: return "killed by " + signal_name(e.number);
    case stop_event::signalled: return "stopped by " + signal_name(e.number);
    case stop_event::trapped: return "still running";
    case stop_event::lost: return "lost";
  }
  return "?";
}

// Either side ended (or stopped on a signal): the verdict from both events.
void lockstep_run::finish_events(const stop_event& re, const stop_event& se) {
  done_ = true;
  r_.reference.status = describe_event(re);
  r_.subject.status = describe_event(se);
  if (re.what == stop_event::exited) r_.reference.exit_status = re.number;
  if (se.what == stop_event::exited) r_.subject.exit_status = se.number;
  r_.statuses_same = re.what == se.what && re.number == se.number;
  if (r_.statuses_same) {
    r_.lockstep_complete = re.what == stop_event::exited || re.what == stop_event::killed;
    if (r_.verdict != lockstep_result::diverged) r_.verdict = lockstep_result::same;
    return;
  }
  diff_count_ = 0;
  record_divergence("the reference: " + r_.reference.status + "; the subject: " + r_.subject.status);
}

void lockstep_run::finish_outputs() {
  ref_.close_and_reap(10);
  sub_.close_and_reap(10);
  r_.reference.stdout_bytes = read_file(ref_.process().stdout_path);
  r_.subject.stdout_bytes = read_file(sub_.process().stdout_path);
  r_.outputs_same = r_.reference.stdout_bytes == r_.subject.stdout_bytes;
  if (r_.verdict == lockstep_result::same && !(r_.outputs_same && r_.statuses_same)) {
    r_.verdict = lockstep_result::diverged;
    if (r_.reason.empty()) r_.reason = "the outputs differ";
  }
}

void lockstep_run::run() {
  if (!start() || !run_to_main()) {
    if (!done_) {
      ref_.close_and_reap(1);
      sub_.close_and_reap(1);
      r_.verdict = lockstep_result::could_not_run;
    } else {
      finish_outputs();
    }
    return;
  }
  const instruction_info none;
  if (!compare(none, none, true)) record_divergence("the registers differ at main");
  const auto from_main = std::chrono::steady_clock::now();
  while (!done_ && r_.verdict != lockstep_result::diverged && step_and_compare()) {
  }
  r_.steps = step_;
  r_.stepping_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from_main).count();
  if (!r_.error.empty() && r_.verdict != lockstep_result::diverged) {
    r_.verdict = lockstep_result::could_not_run;
    ref_.close_and_reap(1);
    sub_.close_and_reap(1);
    return;
  }
  if (!done_) run_rest_unwatched();
  finish_outputs();
}

// One instruction on both sides (a unit of them where a rule allows), then
// the states compared; false when lockstep ends here.
bool lockstep_run::step_and_compare() {
  if (step_ >= s_.max_steps) {
    note("the rest of the run after " + std::to_string(step_) + " steps (the step bound)");
    return false;
  }
  const uint8_t* rc = ref_.code_at(ref_.state.eip);
  const uint8_t* sc = sub_.code_at(sub_.state.eip);
  if (!rc || !sc) {
    r_.error = "the code at eip cannot be read";
    return false;
  }
  window_slot& w = window_[step_ % window_.size()];
  w.step = step_;
  w.reference_eip = ref_.state.eip;
  w.subject_eip = sub_.state.eip;
  std::memcpy(w.reference_code, rc, 16);
  std::memcpy(w.subject_code, sc, 16);
  const instruction_info ri = decode_instruction(rc, 16), si = decode_instruction(sc, 16);
  const machine_state ref_before = ref_.state, sub_before = sub_.state;
  if (!advance(ri, si)) return false;
  ++step_;
  if (ri.unit == unit_kind::vsyscall || ri.unit == unit_kind::int80) {
    const uint32_t number = ref_before.gpr[EAX];
    if (number == sys_clone || number == sys_clone3 || number == sys_fork ||
        number == sys_vfork) {
      note("multi-threaded: lockstep stops at the first clone");
      if (continue_both_to_end()) r_.lockstep_complete = false;
      return false;
    }
    after_syscall(number, ref_before, sub_before);
  }
  bool relaxed = false;
  if (ref_map_.unchecked(ref_.state.eip) || sub_map_.unchecked(sub_.state.eip)) {
    stop_event e;
    // A side that ends inside the loader (the exit path) lets the other end too.
    if (!leave_unchecked(e)) {
      continue_both_to_end();
      return false;
    }
    relaxed = true;
  }
  const uint8_t* next_code = ref_.code_at(ref_.state.eip);
  const instruction_info next = next_code ? decode_instruction(next_code, 16) : instruction_info{};
  return compare(ri, next, relaxed) || caught_up_after_divergence(ri);
}

// Both sides one step, or over one unit (a system call, a repeated string
// instruction) where both are at the same kind and its rule is on; false
// when lockstep ends here.
bool lockstep_run::advance(const instruction_info& ri, const instruction_info& si) {
  stop_event re, se;
  const bool as_unit = ri.unit != unit_kind::single && ri.unit != unit_kind::int80 &&
                       si.unit == ri.unit &&
                       r_.rules.take(ri.unit == unit_kind::vsyscall ? rule::vsyscall_one_unit
                                                                    : rule::rep_string_one_unit);
  if (!(as_unit ? over_unit(ri, si, re, se) : step_both(re, se))) return false;
  if (re.what != stop_event::trapped || se.what != stop_event::trapped) {
    finish_events(re, se);
    return false;
  }
  return as_unit ? read_both_registers() : true;
}

// Lets both sides run on and records how they ended.
bool lockstep_run::continue_both_to_end() {
  release_sides();
  stop_event re, se;
  if (!both(&lockstep_side::send_continue, re, se)) return false;
  finish_events(re, se);
  return true;
}

// The states differ after `ri`: the divergence is recorded, unless eip
// parted only because the subject's tool ran several instructions in one
// step and the reference, caught up, is the same again.
bool lockstep_run::caught_up_after_divergence(const instruction_info& ri) {
  // Where eip parted, the other differences follow from it.
  const bool eip_differs = std::find(diff_.begin(), diff_.begin() + diff_count_, id_eip) !=
                           diff_.begin() + diff_count_;
  record_divergence("the registers differ after this instruction");
  if (!eip_differs) return false;
  const lockstep_result snapshot = r_;
  const uint8_t* caught = catch_up_reference() ? ref_.code_at(ref_.state.eip) : nullptr;
  if (caught && compare(ri, decode_instruction(caught, 16), false)) {
    r_.verdict = lockstep_result::same;
    r_.reason.clear();
    return true;
  }
  r_ = snapshot;
  return false;
}

// Diverged (or bounded): the rest runs to its end unwatched.
void lockstep_run::run_rest_unwatched() {
  release_sides();
  ref_.send_continue();
  sub_.send_continue();
  const stop_event a = ref_.receive_stop(120), b = sub_.receive_stop(120);
  r_.reference.status = describe_event(a);
  r_.subject.status = describe_event(b);
  r_.statuses_same = a.what == b.what && a.number == b.number;
  if (r_.verdict != lockstep_result::diverged) r_.verdict = lockstep_result::same;
}

// What runs on unwatched runs where it likes: a program's threads need not
// share one processor.
void lockstep_run::release_sides() {
  for (const lockstep_side* side : {&ref_, &sub_}) {
    placement_.release(side->process().pid);
    placement_.release(side->process().helper);
    placement_.release(side->inferior_pid());
  }
}

// The side alone: started, run to main, then stepped with its registers
// read after each step, as lockstep does, to its exit.
void lockstep_run::run_solo(lockstep_side& side, const side_plan& plan, const std::string& file) {
  std::string error;
  elf_image img = read_elf(file, error);
  side_map m;
  if (!img.ok || !img.find("main") || !side.open(plan, error) || !map_side(side, img, m)) {
    if (r_.error.empty()) r_.error = error.empty() ? "no main in " + file : error;
    side.close_and_reap(1);
    return;
  }
  r_.solo = plan.role + " (" + stub_kind_name(side.kind()) + ")";
  side.set_breakpoint(m.main, true);
  stop_event e;
  if (!side.send_continue() || (e = side.receive_stop()).what != stop_event::trapped) {
    r_.error = plan.role + " did not reach main";
    side.close_and_reap(1);
    return;
  }
  side.set_breakpoint(m.main, false);
  const auto t0 = std::chrono::steady_clock::now();
  long long steps = 0;
  for (; steps < s_.max_steps; ++steps) {
    if (!side.send_step()) break;
    e = side.receive_stop();
    if (e.what != stop_event::trapped) break;
    if (!side.send_read_registers() || !side.receive_registers()) break;
  }
  r_.stepping_seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r_.steps = steps;
  side_outcome& out = &side == &ref_ ? r_.reference : r_.subject;
  out.stub = stub_kind_name(side.kind());
  out.status = describe_event(e);
  side.close_and_reap(10);
  out.stdout_bytes = read_file(side.process().stdout_path);
  // Stopped by the step bound, the side ran as asked.
  const bool bounded = steps >= s_.max_steps;
  if (bounded) note("the rest of the run after " + std::to_string(steps) + " steps (the step bound)");
  r_.verdict = e.what == stop_event::exited || bounded ? lockstep_result::same
                                                       : lockstep_result::could_not_run;
  if (r_.verdict == lockstep_result::could_not_run && r_.error.empty())
    r_.error = plan.role + " alone: " + out.status + " " + side.failure;
}

}  // namespace

lockstep_result run_lockstep(const lockstep_settings& settings) {
  lockstep_result r;
  r.rules = settings.rules;
  lockstep_settings s = settings;
  for (side_plan* p : {&s.reference, &s.subject}) {
    if (r.rules.on(rule::loader_unchecked)) p->env.push_back("LD_BIND_NOW=1");
    if (r.rules.on(rule::same_hardware_caps)) p->env.push_back(hwcaps_mask);
  }
  // A side stepped alone, or a native reference (traced by the runner:
  // a step of its is a few system calls of the runner's), shares the
  // runner's processor.
  const processor_placement placement(s.solo != lockstep_settings::both ||
                                      s.reference.tool.empty());
  s.reference.processor = placement.reference();
  s.subject.processor = placement.subject();
  const auto t0 = std::chrono::steady_clock::now();
  lockstep_run run(s, r, placement);
  if (s.solo == lockstep_settings::reference_alone)
    run.run_solo(run.reference_side(), s.reference, s.reference_file);
  else if (s.solo == lockstep_settings::subject_alone)
    run.run_solo(run.subject_side(), s.subject, s.subject_file);
  else
    run.run();
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}
