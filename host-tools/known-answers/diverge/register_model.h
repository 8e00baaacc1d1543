// The i386 machine state that lockstep compares, and where each stub puts
// it in its `g` reply (the native side reads it from the kernel's register
// sets instead). Stubs differ: qemu-user puts segment bases and control registers before the x87 block
// (more than its target description says) and gives the x87 registers in
// physical order; valgrind offers no target description at all.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum gpr_index { EAX, ECX, EDX, EBX, ESP, EBP, ESI, EDI, GPR_COUNT };
extern const char* const gpr_names[GPR_COUNT];

struct machine_state {
  uint32_t gpr[GPR_COUNT];
  uint32_t eip, eflags;
  uint8_t st[8][10];  // logical order: st[i] is ST(i)
  uint32_t fctrl, fstat;
  uint8_t xmm[8][16];
  uint32_t mxcsr;
  uint8_t ymmh[8][16];
};

struct register_layout {
  size_t g_bytes = 0;  // the length of the `g` reply, in bytes
  int st0 = -1, fctrl = -1, fstat = -1, xmm0 = -1, mxcsr = -1, ymm0h = -1;
  bool x87_physical = false;
  bool has_x87() const { return st0 >= 0; }
  bool has_sse() const { return xmm0 >= 0 && mxcsr >= 0; }
  bool has_ymm() const { return ymm0h >= 0; }
};

// The layout from the stub's target description (empty when it has none)
// and the length of its `g` reply: offsets by the description where its
// sizes add up to the reply; where they do not, the description's x87 and
// vector registers counted back from the reply's end; with no
// description, the classic order (core, x87, xmm, mxcsr).
register_layout layout_from(const std::string& xml, size_t g_bytes, bool x87_physical);

// Reads a `g` reply (hex) into `state`; false when it is too short.
// `raw` holds g_bytes bytes.
bool read_state(const std::string& g_hex, const register_layout& l, uint8_t* raw,
                machine_state& state);
