/* jumpgate.h - the contract between libjumpgate and the code that enters it.
 *
 * The caller maps the page dispatch table, builds the page blocks, gives
 * every entering thread a gs segment holding the six slots, parks a target
 * and five registers there and jumps (never calls) to one of the five stubs.
 * The stubs only read these structures; they never write memory, never use
 * the stack, and leave the direction flag and the segment registers alone.
 *
 * Usable from C, C++ and GNU assembler (the library's own source includes it).
 */
#ifndef JUMPGATE_H
#define JUMPGATE_H

/* Page dispatch table: one 8-byte page_entry per 4 KiB page of the 32-bit
 * address space, at a fixed address. Entry of target T:
 * JUMPGATE_TABLE_ADDR + (T >> JUMPGATE_PAGE_SHIFT) * JUMPGATE_ENTRY_SIZE. */
#define JUMPGATE_TABLE_ADDR    0x04000000
#define JUMPGATE_TABLE_SIZE    0x00800000
#define JUMPGATE_TABLE_ENTRIES 0x00100000
#define JUMPGATE_PAGE_SHIFT    12
#define JUMPGATE_ENTRY_SIZE    8

/* page_entry fields (byte offsets). The 16-bit offsets are zero-extended;
 * 0 means "this family has no entry point in the block". block_addr 0 means
 * the page has no block: every stub then ends the thread. */
#define JUMPGATE_ENTRY_BLOCK_ADDR    0
#define JUMPGATE_ENTRY_JMP_OFF       4
#define JUMPGATE_ENTRY_LOCAL_JMP_OFF 6

/* page_block header words (byte offsets from block_addr) and the values
 * that mark each one absent. ret_local_off is also absent whenever its low
 * 16 bits are JUMPGATE_RET_LOCAL_NOP_MARK (two 0x90 no-op bytes). */
#define JUMPGATE_BLOCK_PLT_OFF        0x10
#define JUMPGATE_BLOCK_RET_OFF        0x18
#define JUMPGATE_BLOCK_RET_LOCAL_OFF  0x1c
#define JUMPGATE_PLT_OFF_ABSENT       0x10
#define JUMPGATE_RET_OFF_ABSENT       0
#define JUMPGATE_RET_LOCAL_OFF_ABSENT 0
#define JUMPGATE_RET_LOCAL_NOP_MARK   0x9090

/* thread_slot_block: offsets in the calling thread's gs segment. Bytes
 * JUMPGATE_SLOTS_BEGIN .. JUMPGATE_SLOTS_END-1 belong to the slots. */
#define JUMPGATE_SLOTS_BEGIN 0x40
#define JUMPGATE_TARGET_SLOT 0x40
#define JUMPGATE_EAX_SLOT    0x44
#define JUMPGATE_ECX_SLOT    0x48
#define JUMPGATE_EDX_SLOT    0x4c
#define JUMPGATE_ESI_SLOT    0x50
#define JUMPGATE_EDI_SLOT    0x54
#define JUMPGATE_SLOTS_END   0x58

/* Exit status of the invalid path (exit system call, calling thread only). */
#define JUMPGATE_INVALID_STATUS 66

/* Image offsets (from the load base) of each stub's first instruction. The
 * later four also have an exported address before their boundary, from
 * which no-op fill slides into the stub; both entries behave the same. */
#define JUMPGATE_IMAGE_LOOKUP           0x400
#define JUMPGATE_IMAGE_LOOKUP_LOCAL     0x600
#define JUMPGATE_IMAGE_LOOKUP_RET       0x800
#define JUMPGATE_IMAGE_LOOKUP_RET_LOCAL 0xa00
#define JUMPGATE_IMAGE_LOOKUP_PLT       0xc00
#define JUMPGATE_STUB_ALIGN             0x200

/* Sizes of the exported data objects (zero at load, never used by the
 * library; their content is the caller's business). */
#define JUMPGATE_UD_SIZE      16
#define JUMPGATE_MAPPING_SIZE 4

#ifndef __ASSEMBLER__
#include <stddef.h>
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

struct page_entry {
  uint32_t block_addr;
  uint16_t jmp_off;
  uint16_t local_jmp_off;
};

/* The first 0x20 bytes of a page_block as far as the stubs read them. */
struct page_block_header {
  uint8_t unused_00[0x10];
  uint32_t plt_off;
  uint8_t unused_14[4];
  uint32_t ret_off;
  uint32_t ret_local_off;
};

struct thread_slot_block {
  uint32_t target_slot;
  uint32_t eax_slot;
  uint32_t ecx_slot;
  uint32_t edx_slot;
  uint32_t esi_slot;
  uint32_t edi_slot;
};

#ifdef __cplusplus
#define JUMPGATE_STATIC_ASSERT static_assert
#else
#define JUMPGATE_STATIC_ASSERT _Static_assert
#endif
/* The structures and the offsets above are one layout: the assembly uses
 * the offsets, C and C++ the fields. */
#define JUMPGATE_FIELD_AT(type, field, offset) \
  JUMPGATE_STATIC_ASSERT(offsetof(struct type, field) == (offset), #type "." #field)
JUMPGATE_STATIC_ASSERT(sizeof(struct page_entry) == JUMPGATE_ENTRY_SIZE, "page_entry");
JUMPGATE_FIELD_AT(page_entry, block_addr, JUMPGATE_ENTRY_BLOCK_ADDR);
JUMPGATE_FIELD_AT(page_entry, jmp_off, JUMPGATE_ENTRY_JMP_OFF);
JUMPGATE_FIELD_AT(page_entry, local_jmp_off, JUMPGATE_ENTRY_LOCAL_JMP_OFF);
JUMPGATE_STATIC_ASSERT(sizeof(struct page_block_header) == 0x20, "page_block_header");
JUMPGATE_FIELD_AT(page_block_header, plt_off, JUMPGATE_BLOCK_PLT_OFF);
JUMPGATE_FIELD_AT(page_block_header, ret_off, JUMPGATE_BLOCK_RET_OFF);
JUMPGATE_FIELD_AT(page_block_header, ret_local_off, JUMPGATE_BLOCK_RET_LOCAL_OFF);
JUMPGATE_STATIC_ASSERT(sizeof(struct thread_slot_block) ==
                           JUMPGATE_SLOTS_END - JUMPGATE_SLOTS_BEGIN,
                       "thread_slot_block");
JUMPGATE_FIELD_AT(thread_slot_block, target_slot, JUMPGATE_TARGET_SLOT - JUMPGATE_SLOTS_BEGIN);
JUMPGATE_FIELD_AT(thread_slot_block, eax_slot, JUMPGATE_EAX_SLOT - JUMPGATE_SLOTS_BEGIN);
JUMPGATE_FIELD_AT(thread_slot_block, ecx_slot, JUMPGATE_ECX_SLOT - JUMPGATE_SLOTS_BEGIN);
JUMPGATE_FIELD_AT(thread_slot_block, edx_slot, JUMPGATE_EDX_SLOT - JUMPGATE_SLOTS_BEGIN);
JUMPGATE_FIELD_AT(thread_slot_block, esi_slot, JUMPGATE_ESI_SLOT - JUMPGATE_SLOTS_BEGIN);
JUMPGATE_FIELD_AT(thread_slot_block, edi_slot, JUMPGATE_EDI_SLOT - JUMPGATE_SLOTS_BEGIN);
#undef JUMPGATE_FIELD_AT
#undef JUMPGATE_STATIC_ASSERT

/* The stubs are entry addresses: jump to them with the contract above in
 * place; never call them (they do not return and keep no C convention).
 * They are declared as functions only so that their addresses can be taken.
 *
 * Every stub decides on target_slot and the target's page_entry E (and, for
 * the last three, one header word of the block at E.block_addr), and ends in
 * one of four exits:
 *   block     a jump to a destination in or near the block;
 *   fall-back a jump to another stub (only _G_lookup_ret, _G_lookup_ret_local
 *             and _G_lookup_plt), which then decides afresh and ends in its
 *             own block, normal or invalid exit; never a second fall-back;
 *   normal    a jump to the address in target_slot;
 *   invalid   the exit system call, status JUMPGATE_INVALID_STATUS: the
 *             calling thread ends (the process only if it was the last).
 * No stub writes memory or uses the stack. On every exit the arithmetic
 * status flags (CF PF AF ZF SF OF) are undefined; the direction flag, the
 * other flags and the segment registers are as at entry.
 *
 * Registers at each exit. "entry" is the value the register held when the
 * stub was entered; dest is the jump destination; &E the address of E.
 *
 * Normal exit, any stub (also after a fall-back), at the target:
 *   eax = eax_slot  ecx = ecx_slot  edx = edx_slot  esi = esi_slot
 *   edi = edi_slot  ebx, ebp, esp = entry
 * Invalid exit, any stub, at the system call (int 0x80, never returns):
 *   eax = 1 (exit)  ebx = 66  ecx, edx, esi = any  edi, ebp, esp = entry
 *
 * _G_lookup: E.block_addr 0: invalid. E.jmp_off 0: normal. Otherwise block,
 * dest = E.block_addr + E.jmp_off (mod 2^32):
 *   eax = entry  ecx = dest  edx = &E  esi = E.jmp_off (zero-extended)
 *   edi, ebx, ebp, esp = entry
 *
 * _G_lookup_local: as _G_lookup with E.local_jmp_off for E.jmp_off; block,
 * dest = E.block_addr + E.local_jmp_off:
 *   eax = entry  ecx = dest  edx = &E  esi = E.local_jmp_off (zero-extended)
 *   edi, ebx, ebp, esp = entry
 *
 * _G_lookup_ret: E.block_addr 0: invalid. E.jmp_off 0: normal (the block is
 * not read). ret_off 0: fall-back to _G_lookup_local's exported address.
 * Otherwise block, dest = E.block_addr + ret_off:
 *   eax = ret_off  ecx = dest  edx = high 16 bits entry, low 16 bits E.jmp_off
 *   esi, edi, ebx, ebp, esp = entry
 * After the fall-back, when _G_lookup_local takes its block exit:
 *   eax = 0 (the ret_off read)  ecx = E.block_addr + E.local_jmp_off
 *   edx = &E  esi = E.local_jmp_off  edi, ebx, ebp, esp = entry
 *
 * _G_lookup_ret_local: E.block_addr 0: invalid. E.local_jmp_off 0: normal
 * (E.jmp_off is never read). ret_local_off 0, or its low 16 bits
 * JUMPGATE_RET_LOCAL_NOP_MARK: fall-back to _G_lookup_local's exported
 * address. Otherwise block, dest = E.block_addr + ret_local_off:
 *   eax = ret_local_off  ecx = dest
 *   edx = high 16 bits entry, low 16 bits E.local_jmp_off
 *   esi, edi, ebx, ebp, esp = entry
 * After the fall-back, when _G_lookup_local takes its block exit:
 *   eax = ret_local_off as read  ecx = E.block_addr + E.local_jmp_off
 *   edx = &E  esi = E.local_jmp_off  edi, ebx, ebp, esp = entry
 *
 * _G_lookup_plt: E.block_addr 0: invalid. E.jmp_off 0: normal. plt_off
 * JUMPGATE_PLT_OFF_ABSENT (0x10): fall-back to _G_lookup. Otherwise block,
 * dest = E.block_addr + plt_off (a plt_off of 0 names block_addr itself):
 *   eax = entry  ecx = dest  edx = plt_off  esi, edi, ebx, ebp, esp = entry
 * After the fall-back, when _G_lookup takes its block exit:
 *   eax = entry  ecx = E.block_addr + E.jmp_off  edx = &E
 *   esi = E.jmp_off  edi, ebx, ebp, esp = entry
 *
 * The five parked values stay in their slots on every exit, so a block can
 * reload any of them. */
void _G_lookup(void);
void _G_lookup_local(void);
void _G_lookup_ret(void);
void _G_lookup_ret_local(void);
void _G_lookup_plt(void);

extern unsigned char ud[JUMPGATE_UD_SIZE];
extern uint32_t mapping;

#ifdef __cplusplus
}
#endif
#endif /* __ASSEMBLER__ */
#endif /* JUMPGATE_H */
