/* The two ways an i386 program enters the kernel, for the vector-state
 * programs: `int $0x80`, and the kernel's own entry routine in the vDSO
 * (AT_SYSINFO), which a tool without a vDSO does not give; there the
 * second way is `int $0x80` again. Which one was taken is never printed,
 * so the expected output is the same under every tool. */
#pragma once
#include <stdint.h>
#include <sys/auxv.h>

/* The vDSO's system-call entry, or 0 where there is none. */
static inline uintptr_t vdso_system_call_entry(void) {
  return (uintptr_t)getauxval(AT_SYSINFO);
}

/* getpid's number: a call that always succeeds and changes nothing. */
enum { system_call_getpid = 20 };
