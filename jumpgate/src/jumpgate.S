/* libjumpgate: the whole image of the stub library.
 *
 * .text starts at image offset 0x400 (see jumpgate.ld) and every stub's
 * first instruction sits on its own 512-byte boundary, so a location in
 * this file is its image offset minus TEXT_BASE. The four later stubs are
 * exported earlier, at the first 16-byte boundary after the previous stub's
 * code; from there one 15-byte no-op and single 0x90 bytes slide into the
 * stub. The bytes between a stub's last instruction and that exported
 * address are never executed and hold int3.
 *
 * Common contract of all five stubs (entered by jmp, never called):
 *   in:  gs:0x40 target_slot, gs:0x44..0x54 parked eax ecx edx esi edi;
 *        the page_entry of the target's page in the table at
 *        JUMPGATE_TABLE_ADDR; for the later three, one header word of
 *        the page_block.
 *   out: a jump into the block, a jump to the target with the parked
 *        registers (_normal_jmp*), or exit(66) of the calling thread
 *        (_invalid_jmp*). ebx, ebp, esp, the stack, the direction flag
 *        and the segment registers pass through (ebx aside on exit);
 *        arithmetic flags are clobbered. Nothing is written to memory.
 *
 * Every branch is pc-relative and the table address is a plain constant:
 * the image needs no relocation.
 */
#include "jumpgate.h"

#define TEXT_BASE JUMPGATE_IMAGE_LOOKUP
#define AT_IMAGE(offset) ((offset) - TEXT_BASE)

/* Exported address of a later stub, and its fill up to its boundary.
 * .L<name>_entry is the same address for branches inside the library,
 * which must not go through the (preemptible) global symbol. */
.macro stub_prologue name, boundary
        .balign 16, 0xcc
        .globl \name
        .type \name, @function
\name:
.L\name\()_entry:
        /* 15-byte no-op: six operand-size prefixes, cs, nopw disp32 */
        .byte 0x66, 0x66, 0x66, 0x66, 0x66, 0x66, 0x2e
        .byte 0x0f, 0x1f, 0x84, 0x00, 0x00, 0x00, 0x00, 0x00
        .org AT_IMAGE(\boundary), 0x90
.endm

        .text
        .balign JUMPGATE_STUB_ALIGN

/* _G_lookup: plain lookup through jmp_off.
 * block path: ecx = block_addr + jmp_off (destination), edx = &page_entry,
 *             esi = jmp_off zero-extended; eax, edi as at entry. */
        .globl _G_lookup
        .type _G_lookup, @function
_G_lookup:
.L_G_lookup_entry:
        movl %gs:JUMPGATE_TARGET_SLOT, %edx
        shrl $JUMPGATE_PAGE_SHIFT, %edx
        leal JUMPGATE_TABLE_ADDR(,%edx,JUMPGATE_ENTRY_SIZE), %edx
        movl JUMPGATE_ENTRY_BLOCK_ADDR(%edx), %ecx
        testl %ecx, %ecx
        jz _invalid_jmp
        xorl %esi, %esi
        movw JUMPGATE_ENTRY_JMP_OFF(%edx), %si
        testw %si, %si
        jz _normal_jmp
        addl %esi, %ecx
        jmp *%ecx

/* _normal_jmp: to the target with eax ecx edx esi edi from their slots;
 * target_slot is read again by the jump. */
_normal_jmp:
        movl %gs:JUMPGATE_EAX_SLOT, %eax
        movl %gs:JUMPGATE_ECX_SLOT, %ecx
        movl %gs:JUMPGATE_EDX_SLOT, %edx
        movl %gs:JUMPGATE_ESI_SLOT, %esi
        movl %gs:JUMPGATE_EDI_SLOT, %edi
        jmp *%gs:JUMPGATE_TARGET_SLOT

/* _invalid_jmp: exit system call, eax = 1, ebx = 66; ends the calling
 * thread only. Does not return. */
_invalid_jmp:
        xorl %eax, %eax
        incl %eax
        movl $JUMPGATE_INVALID_STATUS, %ebx
        int $0x80
        .size _G_lookup, . - _G_lookup

/* _G_lookup_local: plain lookup through local_jmp_off.
 * block path: ecx = block_addr + local_jmp_off, edx = &page_entry,
 *             esi = local_jmp_off zero-extended; eax, edi as at entry.
 * The return stubs fall back to its exported address, through the fill. */
        stub_prologue _G_lookup_local, JUMPGATE_IMAGE_LOOKUP_LOCAL
        movl %gs:JUMPGATE_TARGET_SLOT, %edx
        shrl $JUMPGATE_PAGE_SHIFT, %edx
        leal JUMPGATE_TABLE_ADDR(,%edx,JUMPGATE_ENTRY_SIZE), %edx
        movl JUMPGATE_ENTRY_BLOCK_ADDR(%edx), %ecx
        testl %ecx, %ecx
        jz _invalid_jmp2
        xorl %esi, %esi
        movw JUMPGATE_ENTRY_LOCAL_JMP_OFF(%edx), %si
        testw %si, %si
        jz _normal_jmp2
        addl %esi, %ecx
        jmp *%ecx

/* _normal_jmp2: the local family's copy of _normal_jmp. */
_normal_jmp2:
        movl %gs:JUMPGATE_EAX_SLOT, %eax
        movl %gs:JUMPGATE_ECX_SLOT, %ecx
        movl %gs:JUMPGATE_EDX_SLOT, %edx
        movl %gs:JUMPGATE_ESI_SLOT, %esi
        movl %gs:JUMPGATE_EDI_SLOT, %edi
        jmp *%gs:JUMPGATE_TARGET_SLOT

/* _invalid_jmp2: the local family's copy of _invalid_jmp. */
_invalid_jmp2:
        xorl %eax, %eax
        incl %eax
        movl $JUMPGATE_INVALID_STATUS, %ebx
        int $0x80
        .size _G_lookup_local, . - _G_lookup_local

/* _G_lookup_ret: return lookup through ret_off (block+0x18), present when
 * jmp_off is non-zero. ret_off 0 falls back to _G_lookup_local's exported
 * address.
 * block path: eax = ret_off, ecx = block_addr + ret_off,
 *             dx = jmp_off (high half of edx as at entry); esi, edi kept. */
        stub_prologue _G_lookup_ret, JUMPGATE_IMAGE_LOOKUP_RET
        movl %gs:JUMPGATE_TARGET_SLOT, %eax
        shrl $JUMPGATE_PAGE_SHIFT, %eax
        leal JUMPGATE_TABLE_ADDR(,%eax,JUMPGATE_ENTRY_SIZE), %eax
        movl JUMPGATE_ENTRY_BLOCK_ADDR(%eax), %ecx
        testl %ecx, %ecx
        jz _invalid_jmp
        movw JUMPGATE_ENTRY_JMP_OFF(%eax), %dx
        testw %dx, %dx
        jz _normal_jmp
        movl JUMPGATE_BLOCK_RET_OFF(%ecx), %eax
        testl %eax, %eax
        jz .L_G_lookup_local_entry
        addl %eax, %ecx
        jmp *%ecx
        .size _G_lookup_ret, . - _G_lookup_ret

/* _G_lookup_ret_local: local return lookup through ret_local_off
 * (block+0x1c), present when local_jmp_off is non-zero. A word that is 0
 * or has 0x9090 in its low half falls back to _G_lookup_local's exported
 * address.
 * block path: eax = ret_local_off, ecx = block_addr + ret_local_off,
 *             dx = local_jmp_off (high half as at entry); esi, edi kept. */
        stub_prologue _G_lookup_ret_local, JUMPGATE_IMAGE_LOOKUP_RET_LOCAL
        movl %gs:JUMPGATE_TARGET_SLOT, %eax
        shrl $JUMPGATE_PAGE_SHIFT, %eax
        leal JUMPGATE_TABLE_ADDR(,%eax,JUMPGATE_ENTRY_SIZE), %eax
        movl JUMPGATE_ENTRY_BLOCK_ADDR(%eax), %ecx
        testl %ecx, %ecx
        jz _invalid_jmp
        movw JUMPGATE_ENTRY_LOCAL_JMP_OFF(%eax), %dx
        testw %dx, %dx
        jz _normal_jmp2
        movl JUMPGATE_BLOCK_RET_LOCAL_OFF(%ecx), %eax
        testl %eax, %eax
        jz .L_G_lookup_local_entry
        cmpw $JUMPGATE_RET_LOCAL_NOP_MARK, %ax
        je .L_G_lookup_local_entry
        addl %eax, %ecx
        jmp *%ecx
        .size _G_lookup_ret_local, . - _G_lookup_ret_local

/* _G_lookup_plt: PLT lookup through plt_off (block+0x10), present when
 * jmp_off is non-zero. plt_off 0x10 falls back to _G_lookup; 0 is an
 * ordinary offset.
 * block path: ecx = block_addr + plt_off, edx = plt_off; eax, esi, edi
 *             as at entry. */
        stub_prologue _G_lookup_plt, JUMPGATE_IMAGE_LOOKUP_PLT
        movl %gs:JUMPGATE_TARGET_SLOT, %edx
        shrl $JUMPGATE_PAGE_SHIFT, %edx
        leal JUMPGATE_TABLE_ADDR(,%edx,JUMPGATE_ENTRY_SIZE), %edx
        movl JUMPGATE_ENTRY_BLOCK_ADDR(%edx), %ecx
        testl %ecx, %ecx
        jz _invalid_jmp
        movw JUMPGATE_ENTRY_JMP_OFF(%edx), %dx
        testw %dx, %dx
        jz _normal_jmp
        movl JUMPGATE_BLOCK_PLT_OFF(%ecx), %edx
        cmpl $JUMPGATE_PLT_OFF_ABSENT, %edx
        je .L_G_lookup_entry
        addl %edx, %ecx
        jmp *%ecx
        .size _G_lookup_plt, . - _G_lookup_plt

/* main: returns 0; unrelated to the stubs. */
        .balign 16, 0xcc
        .globl main
        .type main, @function
main:
        xorl %eax, %eax
        ret
        .size main, . - main

/* ud and mapping: zeroed storage for the caller; the library never
 * touches them. */
        .bss
        .balign 4
        .globl ud
        .type ud, @object
        .size ud, JUMPGATE_UD_SIZE
ud:
        .zero JUMPGATE_UD_SIZE
        .globl mapping
        .type mapping, @object
        .size mapping, JUMPGATE_MAPPING_SIZE
mapping:
        .zero JUMPGATE_MAPPING_SIZE
