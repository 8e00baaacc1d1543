/* machine-xmm-syscall: xmm0 ... xmm7 hold sixteen distinct bytes each
 * across a system call made with `int $0x80`, and across one made through
 * the vDSO's entry where there is one (else `int $0x80` again); printed
 * afterwards, the same lines either way. SSE only (movups). */
#include <stdint.h>
#include <stdio.h>

#include "syscall_entries.h"

struct vector_file {
  uint8_t reg[8][16];
};

/* Register k, byte i: 0x10 * k + i, so every byte in the file differs. */
static void fill(struct vector_file* v) {
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 16; ++i)
      v->reg[k][i] = (uint8_t)(0x10 * k + i);
}

#define LOAD_XMM                                             \
  "movups 0(%[in]), %%xmm0\n\tmovups 16(%[in]), %%xmm1\n\t"  \
  "movups 32(%[in]), %%xmm2\n\tmovups 48(%[in]), %%xmm3\n\t" \
  "movups 64(%[in]), %%xmm4\n\tmovups 80(%[in]), %%xmm5\n\t" \
  "movups 96(%[in]), %%xmm6\n\tmovups 112(%[in]), %%xmm7\n\t"
#define STORE_XMM                                              \
  "movups %%xmm0, 0(%[out])\n\tmovups %%xmm1, 16(%[out])\n\t"  \
  "movups %%xmm2, 32(%[out])\n\tmovups %%xmm3, 48(%[out])\n\t" \
  "movups %%xmm4, 64(%[out])\n\tmovups %%xmm5, 80(%[out])\n\t" \
  "movups %%xmm6, 96(%[out])\n\tmovups %%xmm7, 112(%[out])\n\t"
#define XMM_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"

static void across_int80(const struct vector_file* in, struct vector_file* out) {
  uint32_t eax = system_call_getpid;
  __asm__ volatile(LOAD_XMM "int $0x80\n\t" STORE_XMM
                   : "+a"(eax)
                   : [in] "r"(in), [out] "r"(out)
                   : "cc", "memory", XMM_CLOBBERS);
}

/* The entry keeps every register but eax. */
static void across_entry(uintptr_t entry, const struct vector_file* in, struct vector_file* out) {
  uint32_t eax = system_call_getpid;
  __asm__ volatile(LOAD_XMM "call *%[entry]\n\t" STORE_XMM
                   : "+a"(eax)
                   : [in] "r"(in), [out] "r"(out), [entry] "r"(entry)
                   : "cc", "memory", XMM_CLOBBERS);
}

static void print_file(const char* when, const struct vector_file* v) {
  for (int k = 0; k < 8; ++k) {
    printf("%s xmm%d", when, k);
    for (int i = 0; i < 16; ++i)
      printf(i % 4 == 0 ? " %02x" : "%02x", v->reg[k][i]);
    printf("\n");
  }
}

int main(void) {
  struct vector_file in, out;
  fill(&in);
  across_int80(&in, &out);
  print_file("after-1", &out);
  const uintptr_t entry = vdso_system_call_entry();
  if (entry)
    across_entry(entry, &in, &out);
  else
    across_int80(&in, &out);
  print_file("after-2", &out);
  return 0;
}
