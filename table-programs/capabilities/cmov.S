/* capability-cmov: executes one i686 instruction, a conditional move, and
 * writes "cmov" through the file descriptor that the move chose. Linked
 * with nothing: it runs no code of the C library or its loader, which need
 * i686 themselves, so that under a tool of an older processor the only
 * instruction it can stop at is that one (with SIGILL). */
	.text
	.globl	_start
_start:
	xorl	%ebx, %ebx
	movl	$1, %ecx
	testl	%ecx, %ecx
	cmovnzl	%ecx, %ebx		/* %ebx = 1, standard output */
	pushl	$0x0a			/* "\n" */
	pushl	$0x766f6d63		/* "cmov" */
	movl	%esp, %ecx
	movl	$5, %edx
	movl	$4, %eax		/* write(%ebx, "cmov\n", 5) */
	int	$0x80
	cmpl	$5, %eax
	setne	%bl			/* status 1 where the line was not written */
	movzbl	%bl, %ebx
	movl	$1, %eax		/* exit(%ebx) */
	int	$0x80
