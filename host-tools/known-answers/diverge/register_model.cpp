/*
 * Finds where each register lies in the bytes a stub returns for all its registers, and decodes
 * those bytes into a machine_state. layout_from derives the offsets from the target description
 * or, failing that, from the reply's size. read_state then relies on them, with the general
 * registers at fixed places.
 */
#include "register_model.h"

#include <cstring>
#include <vector>

#include "rsp_connection.h"

const char* const gpr_names[GPR_COUNT] = {"eax", "ecx", "edx", "ebx", "esp", "ebp", "esi", "edi"};

namespace {

struct described_register {
  std::string name;
  size_t bytes;
};

// `text`: the <reg> elements of a target description and its includes,
// concatenated in order.
std::vector<described_register> registers_of(const std::string& text) {
  std::vector<described_register> regs;
  for (size_t at = 0; (at = text.find("<reg ", at)) != std::string::npos; ++at) {
    size_t end = text.find('>', at);
    std::string element = text.substr(at, end - at);
    auto attribute = [&](const char* name) {
      std::string key = std::string(" ") + name + "=\"";
      size_t k = element.find(key);
      if (k == std::string::npos) return std::string();
      k += key.size();
      return element.substr(k, element.find('"', k) - k);
    };
    std::string bits = attribute("bitsize");
    // Bits become bytes, so 80 gives 10; a register without a bitsize counts as 0.
    regs.push_back({attribute("name"), bits.empty() ? 0 : std::stoul(bits) / 8});
  }
  return regs;
}

}  // namespace

register_layout layout_from(const std::string& xml, size_t g_bytes, bool x87_physical) {
  register_layout l;
  l.g_bytes = g_bytes;
  l.x87_physical = x87_physical;
  std::vector<described_register> regs = registers_of(xml);
  size_t total = 0;
  for (const auto& r : regs)
    total += r.bytes;
  auto place = [&](const std::string& name, int offset) {
    if (name == "st0")
      l.st0 = offset;
    else if (name == "fctrl")
      l.fctrl = offset;
    else if (name == "fstat")
      l.fstat = offset;
    else if (name == "xmm0")
      l.xmm0 = offset;
    else if (name == "mxcsr")
      l.mxcsr = offset;
    else if (name == "ymm0h")
      l.ymm0h = offset;
  };
  // The description accounts for the reply exactly, so each offset is the sum of the sizes before
  // it.
  if (!regs.empty() && total == g_bytes) {
    size_t offset = 0;
    for (const auto& r : regs) {
      place(r.name, static_cast<int>(offset));
      offset += r.bytes;
    }
  } else if (!regs.empty() && total > g_bytes) {
    // The description lists more than the reply holds, so places are counted back from the reply's
    // end. With 308 bytes and 164 after the last "st" register, st0 is at 308 - 164 - 80 = 64.
    size_t from_end = 0;
    for (auto r = regs.rbegin(); r != regs.rend() && r->name.rfind("st", 0) != 0; ++r)
      from_end += r->bytes;
    size_t offset = 0;
    bool in_x87 = false;
    for (const auto& r : regs) {
      if (r.name == "st0") {
        in_x87 = true;
        offset = g_bytes - from_end - 80;
      }
      if (in_x87) place(r.name, static_cast<int>(offset));
      offset += r.bytes;
    }
    // The first 64 bytes belong to the general registers; an st0 below that, or none, discards
    // every offset.
    if (l.st0 < 64) l = register_layout{g_bytes, -1, -1, -1, -1, -1, -1, x87_physical};
  } else if (g_bytes >= 64 + 80 + 32 + 128 + 4) {
    // Fixed i386 order: 80 bytes of x87 stack from 64, 32 of x87 control, 128 of xmm, then mxcsr.
    l.st0 = 64;
    l.fctrl = 144;
    l.fstat = 148;
    l.xmm0 = 176;
    l.mxcsr = 304;
  }
  return l;
}

bool read_state(const std::string& g_hex, const register_layout& l, uint8_t* raw,
                machine_state& s) {
  // Two hex digits make a byte; a short reply fails before `s` is touched.
  if (g_hex.size() < 2 * l.g_bytes || !hex_to_bytes(g_hex, raw, l.g_bytes)) return false;
  auto word = [&](int offset) {
    uint32_t v;
    std::memcpy(&v, raw + offset, 4);
    return v;
  };
  for (int i = 0; i < GPR_COUNT; ++i)
    s.gpr[i] = word(4 * i);
  s.eip = word(32);
  s.eflags = word(36);
  if (l.has_x87()) {
    s.fctrl = word(l.fctrl);
    s.fstat = word(l.fstat);
    // A physical layout is rotated by the stack top in bits 11 to 13 of fstat: with 0x3000 the top
    // is 6, so st(2) comes from slot 0.
    const unsigned top = l.x87_physical ? (s.fstat >> 11) & 7 : 0;
    for (unsigned i = 0; i < 8; ++i)
      std::memcpy(s.st[i], raw + l.st0 + size_t{10} * ((top + i) & 7), 10);
  }
  if (l.has_sse()) {
    std::memcpy(s.xmm, raw + l.xmm0, sizeof s.xmm);
    s.mxcsr = word(l.mxcsr);
  }
  if (l.has_ymm()) std::memcpy(s.ymmh, raw + l.ymm0h, sizeof s.ymmh);
  return true;
}
