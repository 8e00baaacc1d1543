// What lockstep needs to know of the instruction about to run, from the
// decoder: its length, the flags it reads, the registers it reads and
// writes, and whether it is one of the instructions stepped as one unit.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

enum class unit_kind {
  single,      // one step
  vsyscall,    // call *%gs:0x10, the C library's system call
  int80,       // int $0x80
  rep_string,  // a rep-prefixed string instruction
};

// A memory operand: base + index * scale + disp in the registers before
// the instruction ran; a slot a push or call writes lies at esp after it.
// A repeated string instruction's is its first element.
struct memory_operand {
  bool present = false;
  bool pushed = false;         // the stack slot of a push, call or pushf
  bool other_segment = false;  // gs: or fs:, not at a general register's address
  int8_t base = -1, index = -1;
  uint8_t scale = 1;
  uint8_t size = 0;  // bytes
  int32_t disp = 0;
};

// What the store comparison needs of the memory an instruction writes,
// beyond its place (`stored`).
struct memory_store {
  bool thread_block = false;  // gs:, at the thread block's address
  bool popped = false;        // pop to memory: esp already moved past the word
  bool status_word = false;   // fnstsw m16
  bool mxcsr = false;         // stmxcsr
  bool copied = false;        // movs: the bytes come from memory at esi
  // fnstenv, fnsave, fxsave, xsave: state images that hold the x87's last
  // instruction and operand addresses, and each tool's own fields.
  bool state_image = false;
};

struct instruction_info {
  bool valid = false;
  unsigned length = 0;
  uint32_t eflags_read = 0;       // eflags bits the instruction reads
  uint32_t eflags_written = 0;    // the bits it writes, defined or not
  uint32_t eflags_undefined = 0;  // the bits it leaves undefined
  uint32_t fstat_read = 0;        // x87 status word bits (condition codes) it reads
  uint8_t gprs_read = 0;  // bit i: general register i (any width) read, addresses of lea too
  uint8_t gprs_written = 0;
  uint8_t xmms_read = 0;  // bit i: xmm/ymm register i read
  uint8_t xmms_written = 0;
  uint32_t written_bits[8] = {};  // per general register, the bits written
  // Per general register written: the general registers its value is
  // computed from, and of those the ones whose address it keeps, moved by a
  // number (mov, lea's base and unscaled index, add, sub's minuend, inc, a
  // push's esp).
  uint8_t sources[8] = {};
  uint8_t keeps_address_of[8] = {};
  // Read only to reach memory: esp (ebp for leave) of a stack instruction,
  // the esi, edi and ecx of a string instruction.
  uint8_t address_reads = 0;
  memory_operand loaded, stored;
  bool stores_status_word = false;    // fnstsw / fstsw
  bool reads_thread_block = false;    // a gs: memory operand read
  bool reads_thread_pointer = false;  // gs:[0] or gs:[8], the thread block's own address
  bool reads_selector = false;        // a segment register read (mov eax, gs)
  bool stores_flags = false;          // pushf, lahf: flags taken as data
  unit_kind unit = unit_kind::single;
  memory_store store;
};

// Decodes the 32-bit instruction at the start of `bytes`.
instruction_info decode_instruction(const uint8_t* bytes, size_t available);

// The length of the instruction at the start of `bytes` when the next to
// run after it is always the one that follows it in memory: no branch,
// call, return, interrupt or system call, no repeated string instruction;
// 0 for any other, and for bytes that do not decode.
unsigned straight_line_length(const uint8_t* bytes, size_t available);

// Intel-syntax text of the instruction, at `address`.
std::string disassemble(const uint8_t* bytes, size_t available, uint32_t address);
