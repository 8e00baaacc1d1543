/* The timed loops. Each lands, after every lookup or jump, on landing code
 * that jumps back to the loop's continue label. */
#include "jumpgate.h"

        .text
/* void bench_loop(uint32_t entry, uint32_t count, uint32_t selector)
 * Enters ENTRY by a jump COUNT times, with target_slot as the caller set
 * it. The counter and the entry live in ebp and ebx, the registers every
 * stub passes through on every path. */
        .globl bench_loop
        .hidden bench_loop
        .type bench_loop, @function
bench_loop:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %ebx
        movl 24(%esp), %ebp
        movl 28(%esp), %eax
        movw %gs, %dx
        pushl %edx
        movw %ax, %gs
.Lnext:
        jmp *%ebx
        .globl bench_continue
        .hidden bench_continue
bench_continue:
        decl %ebp
        jnz .Lnext
        popl %edx
        movw %dx, %gs
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
        .size bench_loop, . - bench_loop

/* void bench_loop_many(uint32_t entry, uint32_t count, uint32_t selector,
 *                      const uint32_t *targets)
 * Lookup i parks targets[i] in target_slot and enters ENTRY by a jump.
 * edi walks the targets: the block paths keep edi, ebx and ebp. */
        .globl bench_loop_many
        .hidden bench_loop_many
        .type bench_loop_many, @function
bench_loop_many:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %ebx
        movl 24(%esp), %ebp
        movl 28(%esp), %eax
        movl 32(%esp), %edi
        movw %gs, %dx
        pushl %edx
        movw %ax, %gs
.Lnext_many:
        movl (%edi), %eax
        addl $4, %edi
        movl %eax, %gs:JUMPGATE_TARGET_SLOT
        jmp *%ebx
        .globl bench_continue_many
        .hidden bench_continue_many
bench_continue_many:
        decl %ebp
        jnz .Lnext_many
        popl %edx
        movw %dx, %gs
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
        .size bench_loop_many, . - bench_loop_many

/* void bench_jump_many(uint32_t count, uint32_t selector,
 *                      const uint32_t *destinations)
 * The baseline of bench_loop_many: the same loop, the same store into
 * target_slot, and a register-indirect jump straight to destination i. */
        .globl bench_jump_many
        .hidden bench_jump_many
        .type bench_jump_many, @function
bench_jump_many:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %ebp
        movl 24(%esp), %eax
        movl 28(%esp), %edi
        movw %gs, %dx
        pushl %edx
        movw %ax, %gs
.Lnext_jump:
        movl (%edi), %eax
        addl $4, %edi
        movl %eax, %gs:JUMPGATE_TARGET_SLOT
        jmp *%eax
        .globl bench_continue_jump
        .hidden bench_continue_jump
bench_continue_jump:
        decl %ebp
        jnz .Lnext_jump
        popl %edx
        movw %dx, %gs
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
        .size bench_jump_many, . - bench_jump_many
