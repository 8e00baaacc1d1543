/*
 * Decodes one x86 instruction with Zydis and boils it down to what a lockstep comparison needs:
 * registers and flags read and written, memory addressed, and where each result comes from.
 * decode_instruction fills one instruction_info in passes, and their order matters: the operand
 * notes gather register masks, note_sources derives origins from those masks, and note_store
 * relies on the stored address being noted already. Register sets are 8-bit masks with bit 0 for
 * eax and bit 7 for edi. straight_line_length and disassemble decode afresh and share nothing with
 * it but the decoder.
 */
#include "instruction_info.h"

#include "register_model.h"
#include "x86_decoder.h"

namespace {

// diverge prints its instructions in Intel syntax.
const x86_decoder& decoder() {
  return x86_decoder_for(x86_style::intel);
}

// The general register (0 = eax ... 7 = edi) that `reg` is part of, or -1.
int gpr_of(ZydisRegister reg) {
  // Parts map to their whole register, so al, ah and ax all give 0. An absent base or index has no
  // enclosing general register and gives -1.
  ZydisRegister full = ZydisRegisterGetLargestEnclosing(ZYDIS_MACHINE_MODE_LEGACY_32, reg);
  if (full >= ZYDIS_REGISTER_EAX && full <= ZYDIS_REGISTER_EDI) return full - ZYDIS_REGISTER_EAX;
  return -1;
}

uint32_t status_bits(ZydisAccessedFlagsMask c) {
  // Zydis numbers the condition codes its own way; here they move to their places in the x87
  // status word, where C3 stands apart from the others at bit 14.
  uint32_t bits = 0;
  if (c & ZYDIS_FPUFLAG_C0) bits |= 1u << 8;
  if (c & ZYDIS_FPUFLAG_C1) bits |= 1u << 9;
  if (c & ZYDIS_FPUFLAG_C2) bits |= 1u << 10;
  if (c & ZYDIS_FPUFLAG_C3) bits |= 1u << 14;
  return bits;
}

// The bits of its whole general register that a write to `reg` changes.
uint32_t written_part(ZydisRegister reg) {
  switch (ZydisRegisterGetClass(reg)) {
    case ZYDIS_REGCLASS_GPR32:
      return 0xffffffffu;
    case ZYDIS_REGCLASS_GPR16:
      return 0xffffu;
    default:
      // The high byte registers cover bits 8 to 15; what is left is a low byte.
      return reg >= ZYDIS_REGISTER_AH && reg <= ZYDIS_REGISTER_BH ? 0xff00u : 0xffu;
  }
}

void note_register(const ZydisDecodedOperand& op, instruction_info& info) {
  const bool read = op.actions & ZYDIS_OPERAND_ACTION_MASK_READ;
  const bool written = op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE;
  const ZydisRegisterClass c = ZydisRegisterGetClass(op.reg.value);
  if (c == ZYDIS_REGCLASS_XMM || c == ZYDIS_REGCLASS_YMM) {
    // An xmm register is the low half of the ymm of the same number, so both share one bit: xmm3
    // and ymm3 set 0x08.
    const int x = ZydisRegisterGetId(op.reg.value) & 7;
    if (read) info.xmms_read |= 1u << x;
    if (written) info.xmms_written |= 1u << x;
    return;
  }
  // Only a selector named as an operand counts, not a segment register that is used implicitly.
  if (c == ZYDIS_REGCLASS_SEGMENT && read && op.visibility == ZYDIS_OPERAND_VISIBILITY_EXPLICIT)
    info.reads_selector = true;
  const int g = gpr_of(op.reg.value);
  if (g < 0) return;
  if (read) info.gprs_read |= 1u << g;
  if (written) {
    info.gprs_written |= 1u << g;
    // Added to rather than assigned, since several operands may write parts of the same register.
    info.written_bits[g] |= written_part(op.reg.value);
  }
}

void note_memory(const ZydisDecodedOperand& op, instruction_info& info) {
  // Any read through gs sets the first flag. The second needs a plain 32-bit read at displacement
  // 0 or 8 with no base or index, since only then is the address known from the instruction alone.
  if (op.mem.segment == ZYDIS_REGISTER_GS && (op.actions & ZYDIS_OPERAND_ACTION_MASK_READ)) {
    info.reads_thread_block = true;
    info.reads_thread_pointer = op.mem.base == ZYDIS_REGISTER_NONE &&
                                op.mem.index == ZYDIS_REGISTER_NONE && op.size == 32 &&
                                (op.mem.disp.value == 0 || op.mem.disp.value == 8);
  } else if (op.mem.type == ZYDIS_MEMOP_TYPE_AGEN) {
    // lea reads the registers of its address, not memory.
    for (ZydisRegister r : {op.mem.base, op.mem.index})
      if (const int g = gpr_of(r); g >= 0) info.gprs_read |= 1u << g;
  }
}

// A memory operand's address as lockstep computes it from the registers.
void note_address(const ZydisDecodedOperand& op, memory_operand& m) {
  m.present = true;
  m.other_segment = op.mem.segment == ZYDIS_REGISTER_GS || op.mem.segment == ZYDIS_REGISTER_FS;
  // -1 marks a missing base or index.
  m.base = static_cast<int8_t>(gpr_of(op.mem.base));
  m.index = static_cast<int8_t>(gpr_of(op.mem.index));
  // Zydis gives scale 0 when there is no index; 1 keeps the address sum plain.
  m.scale = op.mem.scale ? op.mem.scale : 1;
  m.size = static_cast<uint8_t>(op.size / 8);
  m.disp = static_cast<int32_t>(op.mem.disp.value);
  // Zydis gives a push's slot as [esp]: it is the one below esp before.
  m.pushed = op.visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN &&
             (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) && op.mem.base == ZYDIS_REGISTER_ESP;
}

// The instructions whose result is an address they read moved by a number.
bool keeps_addresses(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_MOV:
    case ZYDIS_MNEMONIC_ADD:
    case ZYDIS_MNEMONIC_ADC:
    case ZYDIS_MNEMONIC_INC:
    case ZYDIS_MNEMONIC_DEC:
    case ZYDIS_MNEMONIC_XCHG:
    case ZYDIS_MNEMONIC_XADD:
    case ZYDIS_MNEMONIC_CMOVB:
    case ZYDIS_MNEMONIC_CMOVBE:
    case ZYDIS_MNEMONIC_CMOVL:
    case ZYDIS_MNEMONIC_CMOVLE:
    case ZYDIS_MNEMONIC_CMOVNB:
    case ZYDIS_MNEMONIC_CMOVNBE:
    case ZYDIS_MNEMONIC_CMOVNL:
    case ZYDIS_MNEMONIC_CMOVNLE:
    case ZYDIS_MNEMONIC_CMOVNO:
    case ZYDIS_MNEMONIC_CMOVNP:
    case ZYDIS_MNEMONIC_CMOVNS:
    case ZYDIS_MNEMONIC_CMOVNZ:
    case ZYDIS_MNEMONIC_CMOVO:
    case ZYDIS_MNEMONIC_CMOVP:
    case ZYDIS_MNEMONIC_CMOVS:
    case ZYDIS_MNEMONIC_CMOVZ:
      return true;
    default:
      return false;
  }
}

// The registers read whose address the result keeps, moved by a number.
uint8_t addresses_kept(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops,
                       const instruction_info& info, uint8_t data) {
  // For these, every data register read is a candidate: `add eax, ebx` may carry on an address
  // from either one.
  if (keeps_addresses(in.mnemonic)) return data;
  if (in.meta.category == ZYDIS_CATEGORY_STRINGOP)
    return info.gprs_written & (1u << ESI | 1u << EDI);
  if (in.mnemonic == ZYDIS_MNEMONIC_SUB || in.mnemonic == ZYDIS_MNEMONIC_SBB) {
    // Only the minuend's address survives a subtraction: `sub eax, ebx` yields the eax bit alone,
    // as ebx goes in negated. A memory destination yields nothing.
    const int minuend = ops[0].type == ZYDIS_OPERAND_TYPE_REGISTER ? gpr_of(ops[0].reg.value) : -1;
    return minuend >= 0 ? 1u << minuend : 0;
  }
  if (in.mnemonic != ZYDIS_MNEMONIC_LEA) return 0;
  uint8_t kept = 0;
  const auto& a = ops[1].mem;
  if (gpr_of(a.base) >= 0) kept |= 1u << gpr_of(a.base);
  // A scaled index is no longer an address moved by a number: `lea eax, [ebx+ecx*4]` keeps ebx
  // only (0x08), while `[ebx+ecx]` keeps both (0x0a).
  if (gpr_of(a.index) >= 0 && a.scale <= 1) kept |= 1u << gpr_of(a.index);
  return kept;
}

// Where each written general register's value comes from. A stack
// instruction reads esp (leave: ebp) only to reach the stack, and moves it
// by a number; what it pops comes from memory.
void note_sources(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops,
                  instruction_info& info) {
  const uint8_t esp = 1u << ESP, ebp = 1u << EBP;
  // A stack instruction is known by its hidden read of esp, so `mov eax, esp`, which names esp
  // openly, is not one and treats it as data.
  bool stack = false;
  for (unsigned i = 0; i < in.operand_count; ++i)
    stack |= ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER &&
             ops[i].visibility == ZYDIS_OPERAND_VISIBILITY_HIDDEN &&
             ops[i].reg.value == ZYDIS_REGISTER_ESP &&
             (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_READ);
  const bool leave = in.mnemonic == ZYDIS_MNEMONIC_LEAVE;
  const bool string = in.meta.category == ZYDIS_CATEGORY_STRINGOP;
  if (stack) info.address_reads = leave ? esp | ebp : esp;
  // Zydis gives a repeated one's esi and edi as written only: each moves on
  // from where it was.
  if (string)
    info.address_reads = (info.gprs_read | info.gprs_written) & (1u << ESI | 1u << EDI | 1u << ECX);
  // What remains once the address registers are taken out is data: `push eax` reads 0x11, of which
  // esp's 0x10 only reaches the stack, leaving 0x01 for eax.
  const uint8_t data = info.gprs_read & ~info.address_reads;
  const uint8_t kept = addresses_kept(in, ops, info, data);
  // xchg and xadd with memory give the register what memory held.
  const bool from_memory =
      (in.mnemonic == ZYDIS_MNEMONIC_XCHG || in.mnemonic == ZYDIS_MNEMONIC_XADD) &&
      (ops[0].type == ZYDIS_OPERAND_TYPE_MEMORY || ops[1].type == ZYDIS_OPERAND_TYPE_MEMORY);
  for (int g = 0; g < 8; ++g) {
    const uint8_t bit = 1u << g;
    if (!(info.gprs_written & bit)) continue;
    // The default source is all the data read; the two cases below replace it for registers that
    // only move along, such as esp in a push or esi in a movs. For leave, the new esp comes from
    // ebp.
    uint8_t from = from_memory ? 0 : data;
    if (stack && g == ESP) from = leave ? ebp : esp;
    if (string && (info.address_reads & bit)) from = bit;
    info.sources[g] = from;
    // A partial write cannot hand on a whole address: `mov al, bl` changes only 0xff of eax, so
    // nothing is recorded. esp skips the `kept` mask because that was built from data, which
    // leaves esp out for a stack instruction.
    if (info.written_bits[g] == ~0u)
      info.keeps_address_of[g] = stack && g == ESP ? from : from & kept;
  }
}

bool is_state_image(ZydisMnemonic m) {
  switch (m) {
    case ZYDIS_MNEMONIC_FNSTENV:
    case ZYDIS_MNEMONIC_FNSAVE:
    case ZYDIS_MNEMONIC_FXSAVE:
    case ZYDIS_MNEMONIC_XSAVE:
    case ZYDIS_MNEMONIC_XSAVEC:
    case ZYDIS_MNEMONIC_XSAVEOPT:
      return true;
    default:
      return false;
  }
}

// What the bytes of the memory the instruction writes come from.
void note_store(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops,
                instruction_info& info) {
  memory_store& st = info.store;
  st.state_image = is_state_image(in.mnemonic);
  // A state image mixes many fields, so it has no single source and the flags below stay unset for
  // it.
  if (!info.stored.present || st.state_image) return;
  for (unsigned i = 0; i < in.operand_count; ++i) {
    const ZydisDecodedOperand& op = ops[i];
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && (op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
      st.thread_block = op.mem.segment == ZYDIS_REGISTER_GS;
    // Of the string instructions only movs both reads and writes memory.
    if (op.type == ZYDIS_OPERAND_TYPE_MEMORY && in.meta.category == ZYDIS_CATEGORY_STRINGOP &&
        !(op.actions & ZYDIS_OPERAND_ACTION_MASK_WRITE))
      st.copied = true;
  }
  // A pop into memory based on esp computes its address after esp has moved: with esp at 0x1000,
  // `pop dword [esp]` writes at 0x1004, so the address cannot be taken from the registers as they
  // stood before.
  st.popped = in.mnemonic == ZYDIS_MNEMONIC_POP && info.stored.base == ESP;
  st.status_word = in.mnemonic == ZYDIS_MNEMONIC_FNSTSW;
  st.mxcsr = in.mnemonic == ZYDIS_MNEMONIC_STMXCSR;
}

// The instructions stepped over as one unit.
unit_kind unit_of(const ZydisDecodedInstruction& in, const ZydisDecodedOperand* ops) {
  // Only string instructions repeat; a rep prefix elsewhere (`rep ret`) is padding.
  if (in.meta.category == ZYDIS_CATEGORY_STRINGOP &&
      (in.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE)))
    return unit_kind::rep_string;
  // The two ways an i386 Linux program enters the kernel here: int 0x80, and the call through
  // gs:0x10 that the C library makes. The mnemonic is checked before the operand, so `first` is
  // looked at only where there is one.
  const ZydisDecodedOperand& first = ops[0];
  if (in.mnemonic == ZYDIS_MNEMONIC_INT && first.type == ZYDIS_OPERAND_TYPE_IMMEDIATE &&
      first.imm.value.u == 0x80)
    return unit_kind::int80;
  if (in.mnemonic == ZYDIS_MNEMONIC_CALL && first.type == ZYDIS_OPERAND_TYPE_MEMORY &&
      first.mem.segment == ZYDIS_REGISTER_GS && first.mem.base == ZYDIS_REGISTER_NONE &&
      first.mem.disp.value == 0x10)
    return unit_kind::vsyscall;
  return unit_kind::single;
}

}  // namespace

instruction_info decode_instruction(const uint8_t* bytes, size_t available) {
  instruction_info info;
  ZydisDecodedInstruction in;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  // On bytes that do not decode, `info` goes back with its defaults, so callers have to look at
  // `valid` before the other fields.
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder().decoder, bytes, available, &in, ops)))
    return info;
  info.valid = true;
  info.length = in.length;
  if (const ZydisAccessedFlags* f = in.cpu_flags) {
    info.eflags_read = f->tested;
    // Flags left undefined count as written too, since their old value is gone, and are also
    // listed apart on the next line.
    info.eflags_written = f->modified | f->set_0 | f->set_1 | f->undefined;
    info.eflags_undefined = f->undefined;
  }
  if (in.fpu_flags) info.fstat_read = status_bits(in.fpu_flags->tested);
  // The mask leaves out bits 16 and 17, RF and VM, which pushfd clears in the copy it pushes.
  if (in.mnemonic == ZYDIS_MNEMONIC_PUSHFD)
    info.eflags_read = 0x00fcffff;  // all of them, as pushed
  info.stores_status_word = in.mnemonic == ZYDIS_MNEMONIC_FNSTSW;
  info.stores_flags = in.mnemonic == ZYDIS_MNEMONIC_PUSHFD || in.mnemonic == ZYDIS_MNEMONIC_PUSHF ||
                      in.mnemonic == ZYDIS_MNEMONIC_LAHF;
  for (unsigned i = 0; i < in.operand_count; ++i) {
    if (ops[i].type == ZYDIS_OPERAND_TYPE_REGISTER)
      note_register(ops[i], info);
    else if (ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY)
      note_memory(ops[i], info);
  }
  // From here on the masks gathered by the loop above are complete, which note_sources needs.
  info.unit = unit_of(in, ops);
  note_sources(in, ops, info);
  for (unsigned i = 0; i < in.operand_count; ++i)
    if (ops[i].type == ZYDIS_OPERAND_TYPE_MEMORY && ops[i].mem.type == ZYDIS_MEMOP_TYPE_MEM) {
      // One operand can fill both: `add [eax], 1` loads and stores at the same address, while movs
      // loads from one operand and stores to the other. When two operands are read, as in cmps,
      // the later one is what `loaded` keeps.
      if (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_READ) note_address(ops[i], info.loaded);
      if (ops[i].actions & ZYDIS_OPERAND_ACTION_MASK_WRITE) note_address(ops[i], info.stored);
    }
  note_store(in, ops, info);
  return info;
}

unsigned straight_line_length(const uint8_t* bytes, size_t available) {
  ZydisDecodedInstruction in;
  // No operands are asked for, as the category and the prefixes are enough here.
  if (!ZYAN_SUCCESS(
          ZydisDecoderDecodeInstruction(&decoder().decoder, nullptr, bytes, available, &in)))
    return 0;
  // Anything that may leave the straight path or enter the kernel gives 0, the same answer as
  // bytes that do not decode, so a caller adding up lengths stops at either.
  switch (in.meta.category) {
    case ZYDIS_CATEGORY_CALL:
    case ZYDIS_CATEGORY_COND_BR:
    case ZYDIS_CATEGORY_UNCOND_BR:
    case ZYDIS_CATEGORY_RET:
    case ZYDIS_CATEGORY_INTERRUPT:
    case ZYDIS_CATEGORY_SYSCALL:
    case ZYDIS_CATEGORY_SYSRET:
    case ZYDIS_CATEGORY_SYSTEM:
      return 0;
    default:
      break;
  }
  const bool repeated =
      in.attributes & (ZYDIS_ATTRIB_HAS_REP | ZYDIS_ATTRIB_HAS_REPE | ZYDIS_ATTRIB_HAS_REPNE);
  const bool string =
      in.meta.category == ZYDIS_CATEGORY_STRINGOP || in.meta.category == ZYDIS_CATEGORY_IOSTRINGOP;
  // A repeated string instruction gives 0 as well, but a rep prefix on anything else does not
  // matter: `mov eax, ebx` gives 2, `rep movsd` gives 0.
  return string && repeated ? 0 : in.length;
}

// Failures come back as text in parentheses, so a report can print the result as it is. `address`
// is where the bytes sit in memory, which lets relative branches show their target: a two-byte
// jump of +2 at 0x1000 shows 0x1004.
std::string disassemble(const uint8_t* bytes, size_t available, uint32_t address) {
  ZydisDecodedInstruction in;
  ZydisDecodedOperand ops[ZYDIS_MAX_OPERAND_COUNT];
  if (!ZYAN_SUCCESS(ZydisDecoderDecodeFull(&decoder().decoder, bytes, available, &in, ops)))
    return "(bytes that do not decode)";
  char text[256];
  // Only the visible operands are formatted, so implicit ones such as a push's stack slot do not
  // show.
  if (!ZYAN_SUCCESS(ZydisFormatterFormatInstruction(&decoder().formatter, &in, ops,
                                                    in.operand_count_visible, text, sizeof text,
                                                    address, nullptr)))
    return "(cannot format)";
  return text;
}
