/* Register-exact entry into a stub and the landing-signal trampoline.
 * Both run while gs may select the slot segment, where glibc's thread
 * pointer is not available. */

/* Scratch area in the slot segment below the slots: the entry state. */
#define SEG_EAX    0x00
#define SEG_ECX    0x04
#define SEG_EDX    0x08
#define SEG_EBX    0x0c
#define SEG_ESP    0x10
#define SEG_EBP    0x14
#define SEG_ESI    0x18
#define SEG_EDI    0x1c
#define SEG_EFLAGS 0x20
#define SEG_ENTRY  0x24

        .text
/* void jg_enter_raw(uint32_t *host_esp, uint32_t selector)
 * The entry state is already in the segment's scratch words. Saves the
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
        pushl %gs:SEG_EFLAGS
        popfl
        movl %gs:SEG_EAX, %eax
        movl %gs:SEG_ECX, %ecx
        movl %gs:SEG_EDX, %edx
        movl %gs:SEG_EBX, %ebx
        movl %gs:SEG_EBP, %ebp
        movl %gs:SEG_ESI, %esi
        movl %gs:SEG_EDI, %edi
        movl %gs:SEG_ESP, %esp
        jmp *%gs:SEG_ENTRY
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
