/* Register-exact entry into a stub and the landing-signal trampoline.
 * Both run while gs may select the slot segment, where glibc's thread
 * pointer is not available. */

#include "jg_scratch.h"

        .text
/* void jg_enter_raw(uint32_t *host_esp, uint32_t selector)
 * The entry state is already in the segment's scratch words (jg_scratch.h). Saves the
 * callee-saved registers on the host stack and esp in *host_esp, then loads
 * gs, eflags and all eight registers and jumps. Only mov follows the popfl,
 * so the flags reach the stub as given. The landing handler resumes at
 * jg_resume with esp = *host_esp. */
        .globl jg_enter_raw
        .hidden jg_enter_raw
        .type jg_enter_raw, @function
jg_enter_raw:
        pushl %ebp
        pushl %ebx
        pushl %esi
        pushl %edi
        movl 20(%esp), %eax
        movl 24(%esp), %edx
        movl %esp, (%eax)
        movw %dx, %gs
        pushl %gs:JG_SCRATCH_EFLAGS
        popfl
        movl %gs:JG_SCRATCH_EAX, %eax
        movl %gs:JG_SCRATCH_ECX, %ecx
        movl %gs:JG_SCRATCH_EDX, %edx
        movl %gs:JG_SCRATCH_EBX, %ebx
        movl %gs:JG_SCRATCH_EBP, %ebp
        movl %gs:JG_SCRATCH_ESI, %esi
        movl %gs:JG_SCRATCH_EDI, %edi
        movl %gs:JG_SCRATCH_ESP, %esp
        jmp *%gs:JG_SCRATCH_ENTRY
        .size jg_enter_raw, . - jg_enter_raw

        .globl jg_resume
        .hidden jg_resume
        .type jg_resume, @function
jg_resume:
        popl %edi
        popl %esi
        popl %ebx
        popl %ebp
        ret
        .size jg_resume, . - jg_resume

/* Signal handler entry (SA_SIGINFO): puts glibc's gs back, then hands over
 * to jg_on_signal(sig, info, context), which still has its three arguments
 * on the alternate stack where the kernel placed them. */
        .globl jg_signal_entry
        .hidden jg_signal_entry
        .type jg_signal_entry, @function
jg_signal_entry:
        call .Lpc
.Lpc:
        popl %eax
        addl $_GLOBAL_OFFSET_TABLE_+(.-.Lpc), %eax
        movw jg_host_gs@GOTOFF(%eax), %gs
        jmp jg_on_signal
        .size jg_signal_entry, . - jg_signal_entry
