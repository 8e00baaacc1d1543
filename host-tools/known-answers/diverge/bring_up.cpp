#include "bring_up.h"

#include <algorithm>
#include <cstring>
#include <utility>
#include <vector>

#include "ptrace_side.h"
#include "stub_side.h"

namespace {

struct loaded_object {
  std::string name;
  uint32_t base = 0;
};

// The side's loaded objects, from the loader's r_debug and its list.
std::vector<loaded_object> link_map(lockstep_side& s, elf_images& images) {
  std::vector<loaded_object> objects;
  if (s.image.interpreter.empty()) return objects;
  const elf_image& loader = images.of(s.image.interpreter);
  const elf_symbol* debug = loader.ok ? loader.find_object("_r_debug") : nullptr;
  uint32_t entry;
  if (!debug || !s.live->read_memory(s.map.loader_base + debug->value + 4,
                                     reinterpret_cast<uint8_t*>(&entry), 4))
    return objects;
  for (int n = 0; entry && n < 256; ++n) {
    uint32_t l[4];  // l_addr, l_name, l_ld, l_next
    if (!s.live->read_memory(entry, reinterpret_cast<uint8_t*>(l), 16)) break;
    char name[256] = {};
    for (size_t i = 0; i + 1 < sizeof name && l[1]; ++i)
      if (!s.live->read_memory(l[1] + i, reinterpret_cast<uint8_t*>(name + i), 1) || !name[i])
        break;
    objects.push_back({name, l[0]});
    entry = l[3];
  }
  return objects;
}

// Each object both sides loaded moves as one (its code, data and bss): its
// region gets the delta of its two bases. The objects only the subject has
// are the tool's, left unchecked.
void pair_objects(lockstep_side& ref, lockstep_side& sub, address_deltas& deltas,
                  rule_counts& rules, elf_images& images) {
  auto base_name = [](const std::string& p) { return p.substr(p.rfind('/') + 1); };
  const std::vector<loaded_object> mine = link_map(ref, images);
  for (const loaded_object& o : link_map(sub, images)) {
    if (o.name.empty()) continue;
    const loaded_object* same = nullptr;
    for (const loaded_object& r : mine)
      if (base_name(r.name) == base_name(o.name)) same = &r;
    const elf_image& img = images.of(o.name);
    if (!img.ok) continue;
    if (same && rules.on(rule::address_deltas)) {
      deltas.learn(same->base + img.low, same->base + img.high - 1, o.base - same->base,
                   base_name(o.name));
    } else if (!same && rules.take(rule::tool_objects_unchecked)) {
      sub.map.foreign.push_back({o.base + img.low, o.base + img.high});
    }
  }
}

// At main's first instruction: [esp] the return address, [esp+4] argc,
// [esp+8] argv, [esp+12] envp.
void learn_stack_at_main(side& ref, side& sub, address_deltas& deltas) {
  uint32_t rf[4], sf[4];
  const uint32_t re = ref.state.gpr[ESP], se = sub.state.gpr[ESP];
  if (!ref.read_memory(re, reinterpret_cast<uint8_t*>(rf), 16) ||
      !sub.read_memory(se, reinterpret_cast<uint8_t*>(sf), 16))
    return;
  // The argument and environment pointers, paired by index.
  std::vector<std::pair<uint32_t, uint32_t>> strings;
  for (int list = 0; list < 2; ++list) {
    uint32_t ra = rf[2 + list], sa = sf[2 + list];
    for (int i = 0; i < 4096; ++i, ra += 4, sa += 4) {
      uint32_t rp, sp;
      if (!ref.read_memory(ra, reinterpret_cast<uint8_t*>(&rp), 4) ||
          !sub.read_memory(sa, reinterpret_cast<uint8_t*>(&sp), 4) || !rp || !sp)
        break;
      // The strings lie above the arrays, in the stack's top pages.
      if (rp > rf[2] && rp - rf[2] < (1u << 20)) strings.push_back({rp, sp});
    }
  }
  std::sort(strings.begin(), strings.end());
  const uint32_t lowest = strings.empty() ? rf[2] + 4096 : strings.front().first;
  deltas.learn(re - (16u << 20), rf[2] - 1, se - re, "[stack frames]");
  deltas.learn(rf[2], lowest - 1, sf[2] - rf[2], "[argv]");
  for (size_t i = 0; i < strings.size(); ++i) {
    const uint32_t end =
        i + 1 < strings.size() ? strings[i + 1].first - 1 : strings[i].first + 4095;
    if (end >= strings[i].first)
      deltas.learn(strings[i].first, end, strings[i].second - strings[i].first, "[argv strings]");
  }
}

// The auxiliary vector on the side's stack at entry: [esp] argc, then argv
// and envp, each ended by a null, then the vector's pairs to AT_NULL.
struct stack_auxv {
  uint32_t address = 0;
  std::vector<std::pair<uint32_t, uint32_t>> entries;  // type, value; AT_NULL left out
};

bool read_stack_auxv(side& one, stack_auxv& out) {
  uint32_t at = one.state.gpr[ESP], word = 0;
  auto read = [&](uint32_t address, uint32_t& value) {
    return one.read_memory(address, reinterpret_cast<uint8_t*>(&value), 4);
  };
  if (!read(at, word)) return false;
  at += 4 + 4 * word + 4;
  for (int n = 0; n < 65536 && read(at, word) && word; ++n)
    at += 4;
  out.address = at += 4;
  for (int n = 0; n < 256; ++n, at += 8) {
    uint32_t type, value;
    if (!read(at, type) || !read(at + 4, value)) return false;
    if (!type) return true;
    out.entries.push_back({type, value});
  }
  return false;
}

// Writes the entries of `types`, in that order, with the side's own values,
// then AT_NULL over the rest of the old vector.
bool write_stack_auxv(side& one, const stack_auxv& mine, const std::vector<uint32_t>& types) {
  std::vector<uint32_t> words;
  for (uint32_t type : types)
    for (const auto& [t, value] : mine.entries)
      if (t == type) {
        words.insert(words.end(), {t, value});
        break;
      }
  words.resize(2 * mine.entries.size() + 2, 0);
  return one.write_memory(mine.address, reinterpret_cast<const uint8_t*>(words.data()),
                          4 * words.size());
}

}  // namespace

std::unique_ptr<side> side_for(const side_plan& plan) {
  if (plan.tool.empty()) return std::make_unique<ptrace_side>();
  return std::make_unique<stub_side>();
}

bool read_program(lockstep_side& s, const std::string& file, std::string& error) {
  s.file = file;
  s.image = read_elf(file, error);
  if (!s.image.ok) return false;
  if (!s.image.find("main")) {
    error = "no symbol main in " + file;
    return false;
  }
  return true;
}

bool map_side(lockstep_side& s, elf_images& images, std::string& error) {
  std::vector<uint8_t> auxv = s.live->read_auxv();
  side_map& m = s.map;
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
    error =
        s.live->role() + ": its stub gives no auxiliary vector (AT_PHDR), so main cannot be found";
    return false;
  }
  const elf_image& img = s.image;
  m.exe_base = phdr - img.phdr_vaddr;
  m.exe = {m.exe_base + img.low, m.exe_base + img.high};
  m.main = m.exe_base + img.find("main")->value;
  m.loader_base = base;
  if (base && !img.interpreter.empty()) {
    const elf_image& loader = images.of(img.interpreter);
    m.loader = {base + loader.low, base + (loader.ok ? loader.high : 0x40000)};
  }
  if (vdso) m.vdso = {vdso, vdso + 0x4000};
  if (stack_auxv v; read_stack_auxv(*s.live, v))
    m.auxv = {v.address, v.address + 8 * static_cast<uint32_t>(v.entries.size()) + 8};
  return true;
}

bool copy_random_bytes(lockstep_side& ref, lockstep_side& sub, uint32_t& pointer_guard) {
  uint8_t random[16];
  if (!ref.map.random || !sub.map.random || !ref.live->read_memory(ref.map.random, random, 16) ||
      !sub.live->write_memory(sub.map.random, random, 16))
    return false;
  // The C library's pointer guard is the second word of these bytes.
  std::memcpy(&pointer_guard, random + 4, 4);
  return true;
}

bool same_auxiliary_vectors(lockstep_side& ref, lockstep_side& sub) {
  stack_auxv r, s;
  if (!read_stack_auxv(*ref.live, r) || !read_stack_auxv(*sub.live, s)) return false;
  std::vector<uint32_t> common;
  for (const auto& entry : s.entries)
    if (std::ranges::any_of(r.entries, [&](const auto& e) { return e.first == entry.first; }))
      common.push_back(entry.first);
  auto same = [&](const stack_auxv& v) {
    return v.entries.size() == common.size() &&
           std::ranges::equal(v.entries, common, {}, &std::pair<uint32_t, uint32_t>::first);
  };
  if (same(r) && same(s)) return false;
  return write_stack_auxv(*ref.live, r, common) && write_stack_auxv(*sub.live, s, common);
}

void learn_layouts_at_main(lockstep_side& ref, lockstep_side& sub, address_deltas& deltas,
                           rule_counts& rules, elf_images& images) {
  deltas.watch(ref.live->native() ? ref.live->inferior_pid() : -1);
  const side_map &rm = ref.map, &sm = sub.map;
  if (rules.on(rule::address_deltas)) {
    deltas.learn(rm.exe.low, rm.exe.high - 1, sm.exe.low - rm.exe.low, "[program]");
    if (rm.loader.high && sm.loader.high)
      deltas.learn(rm.loader.low, rm.loader.high - 1, sm.loader.low - rm.loader.low, "[loader]");
  }
  if (rules.take(rule::stack_at_main)) {
    learn_stack_at_main(*ref.live, *sub.live, deltas);
    // A tool may give its program more or fewer environment variables: the
    // vector after them has a delta of its own.
    if (rm.auxv.high && sm.auxv.high)
      deltas.learn(rm.auxv.low, rm.auxv.high - 1, sm.auxv.low - rm.auxv.low, "[auxv]");
  }
  pair_objects(ref, sub, deltas, rules, images);
}
