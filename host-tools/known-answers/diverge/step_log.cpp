/*
 * Keeps the raw code bytes of recent steps in a ring and turns them into text only when before
 * asks for them, which keeps the cost per step low. before passes each slot still held to
 * describe, which names the place through where and place_of and disassembles the bytes.
 */
#include "step_log.h"

#include <cstdio>
#include <cstring>
#include <map>

#include "instruction_info.h"
#include "process_maps.h"

namespace {

std::string hex_bytes(const uint8_t* b, size_t n) {
  std::string s;
  char t[4];
  for (size_t i = 0; i < n; ++i) {
    std::snprintf(t, sizeof t, "%02x", b[i]);
    if (i) s += ' ';
    s += t;
  }
  return s;
}

}  // namespace

void step_log::keep(long long step, uint32_t reference_eip, const uint8_t* reference_code,
                    uint32_t subject_eip, const uint8_t* subject_code) {
  // With 256 slots, step 300 goes into slot 44 and replaces step 44.
  slot& w = slots_[step % slots_.size()];
  w.step = step;
  w.reference_eip = reference_eip;
  w.subject_eip = subject_eip;
  // Both pointers must give 16 readable bytes, however short the instruction is.
  std::memcpy(w.reference_code, reference_code, 16);
  std::memcpy(w.subject_code, subject_code, 16);
}

std::vector<executed_instruction> step_log::before(long long last, int count) {
  std::vector<executed_instruction> out;
  // Both ends count, so last 10 with count 3 gives steps 7 to 10.
  const long long first = last - count > 0 ? last - count : 0;
  // A slot whose step is not k was overwritten or never filled, and is passed over.
  for (long long k = first; k <= last && k >= 0; ++k)
    if (slots_[k % slots_.size()].step == k) out.push_back(describe(slots_[k % slots_.size()]));
  return out;
}

step_log::place step_log::place_of(uint32_t eip) {
  place p;
  if (ref_.native()) {
    // An offset in a file counts from the first mapping of it.
    std::map<std::string, uint32_t> starts;
    for (const whole_mapping& m : mappings_of(ref_.inferior_pid())) {
      if (m.path.empty()) continue;
      // try_emplace keeps the first start seen for a path: with mappings of one file at 0x1000 and
      // 0x3000, eip 0x3010 gets offset 0x2010.
      const uint32_t start = starts.try_emplace(m.path, m.lo).first->second;
      if (eip >= m.lo && eip <= m.hi) {
        p.file = m.path;
        p.offset = eip - start;
      }
    }
  }
  // Reached when the reference is not native or no named mapping held the address.
  if (p.file.empty() && map_.exe.holds(eip)) {
    p.file = file_;
    p.offset = eip - map_.exe.low;
  }
  if (p.file.empty()) return p;
  const elf_image& img = images_.of(p.file);
  // Symbols are looked up by the image's own addresses, so its low address is added to the offset.
  if (const elf_symbol* f = img.ok ? img.function_at(p.offset + img.low) : nullptr) {
    p.function = f->name;
    p.function_offset = p.offset + img.low - f->value;
  }
  return p;
}

std::string step_log::where(uint32_t eip) {
  const place p = place_of(eip);
  char text[64];
  if (p.file.empty()) {
    std::snprintf(text, sizeof text, "0x%08x", eip);
    return text;
  }
  std::snprintf(text, sizeof text, "+0x%x", p.offset);
  // Without a slash rfind gives npos, and npos + 1 wraps to 0, which keeps the whole name.
  std::string out = p.file.substr(p.file.rfind('/') + 1) + text;
  if (!p.function.empty()) {
    std::snprintf(text, sizeof text, "+0x%x", p.function_offset);
    out += " <" + p.function + text + ">";
  }
  return out;
}

executed_instruction step_log::describe(const slot& w) {
  executed_instruction e;
  e.step = w.step;
  e.reference_eip = w.reference_eip;
  e.subject_eip = w.subject_eip;
  e.where = where(w.reference_eip);
  instruction_info ri = decode_instruction(w.reference_code, 16);
  // Bytes that do not decode are shown as a single byte.
  const unsigned n = ri.valid ? ri.length : 1;
  e.bytes = hex_bytes(w.reference_code, n);
  e.disassembly = disassemble(w.reference_code, 16, w.reference_eip);
  // Only the length of the reference's instruction is compared; the subject's fields stay empty
  // when those bytes agree.
  if (std::memcmp(w.reference_code, w.subject_code, n) != 0) {
    instruction_info si = decode_instruction(w.subject_code, 16);
    e.subject_bytes = hex_bytes(w.subject_code, si.valid ? si.length : 1);
    e.subject_disassembly = disassemble(w.subject_code, 16, w.subject_eip);
  }
  return e;
}
