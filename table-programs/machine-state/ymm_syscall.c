/* machine-ymm-syscall: ymm0 ... ymm7 hold thirty-two distinct bytes each,
 * the upper halves as well as the xmm parts, across a system call made
 * with `int $0x80`, and across one made through the vDSO's entry where
 * there is one (else `int $0x80` again); printed afterwards, the same
 * lines either way. Needs AVX in any build. */
#include <stdint.h>
#include <stdio.h>

#include "syscall_entries.h"

struct vector_file {
  uint8_t reg[8][32];
};

/* Register k, byte i: 0x10 * k + i in the lower half (as the xmm program
 * has it), 0x80 + 0x10 * k + (i - 16) in the upper half. */
static void fill(struct vector_file* v) {
  for (int k = 0; k < 8; ++k)
    for (int i = 0; i < 32; ++i)
      v->reg[k][i] = (uint8_t)(i < 16 ? 0x10 * k + i : 0x80 + 0x10 * k + (i - 16));
}

#define LOAD_YMM                                                 \
  "vmovdqu 0(%[in]), %%ymm0\n\tvmovdqu 32(%[in]), %%ymm1\n\t"    \
  "vmovdqu 64(%[in]), %%ymm2\n\tvmovdqu 96(%[in]), %%ymm3\n\t"   \
  "vmovdqu 128(%[in]), %%ymm4\n\tvmovdqu 160(%[in]), %%ymm5\n\t" \
  "vmovdqu 192(%[in]), %%ymm6\n\tvmovdqu 224(%[in]), %%ymm7\n\t"
#define STORE_YMM                                                  \
  "vmovdqu %%ymm0, 0(%[out])\n\tvmovdqu %%ymm1, 32(%[out])\n\t"    \
  "vmovdqu %%ymm2, 64(%[out])\n\tvmovdqu %%ymm3, 96(%[out])\n\t"   \
  "vmovdqu %%ymm4, 128(%[out])\n\tvmovdqu %%ymm5, 160(%[out])\n\t" \
  "vmovdqu %%ymm6, 192(%[out])\n\tvmovdqu %%ymm7, 224(%[out])\n\tvzeroupper\n\t"
#define YMM_CLOBBERS "xmm0", "xmm1", "xmm2", "xmm3", "xmm4", "xmm5", "xmm6", "xmm7"

static void across_int80(const struct vector_file* in, struct vector_file* out) {
  uint32_t eax = system_call_getpid;
  __asm__ volatile(LOAD_YMM "int $0x80\n\t" STORE_YMM
                   : "+a"(eax)
                   : [in] "r"(in), [out] "r"(out)
                   : "cc", "memory", YMM_CLOBBERS);
}

/* The entry keeps every register but eax. */
static void across_entry(uintptr_t entry, const struct vector_file* in, struct vector_file* out) {
  uint32_t eax = system_call_getpid;
  __asm__ volatile(LOAD_YMM "call *%[entry]\n\t" STORE_YMM
                   : "+a"(eax)
                   : [in] "r"(in), [out] "r"(out), [entry] "r"(entry)
                   : "cc", "memory", YMM_CLOBBERS);
}

/* One line a register, the lower half first, 4-byte groups in memory
 * order. */
static void print_file(const char* when, const struct vector_file* v) {
  for (int k = 0; k < 8; ++k) {
    printf("%s ymm%d", when, k);
    for (int i = 0; i < 32; ++i)
      printf(i == 16 ? " |%02x" : i % 4 == 0 ? " %02x" : "%02x", v->reg[k][i]);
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
