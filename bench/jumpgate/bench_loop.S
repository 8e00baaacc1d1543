/* The timed loop: enters ENTRY by a jump COUNT times, landing code jumping
 * back to bench_continue after each lookup. The counter and the entry live
 * in ebp and ebx, the registers every stub passes through. */
        .text
/* void bench_loop(uint32_t entry, uint32_t count, uint32_t selector) */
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
