/* A caller built from jumpgate.h and libjumpgate.so alone, without the
 * caller-side layer: maps the table, gives itself a gs slot segment, and
 * enters _G_lookup twice, once taking the normal path and once the block
 * path, both landing on `landing` below with the stack as it was. Exit
 * status 0 when both land as the contract says. */
#define _GNU_SOURCE
#include <jumpgate.h>

#include <asm/ldt.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <unistd.h>

/* void enter(uint32_t stub, uint32_t selector)
 * Jumps to STUB with gs = SELECTOR. `landing` stores the five registers at
 * segment offsets 0x04..0x14, restores gs (saved at offset 0) and returns
 * through the untouched stack frame. */
void landing(void);
void enter(uint32_t stub, uint32_t selector);
__asm__(
    ".text\n"
    ".globl enter\n"
    "enter:\n"
    "  pushl %ebp\n  pushl %ebx\n  pushl %esi\n  pushl %edi\n"
    "  movl 20(%esp), %ecx\n"
    "  movl 24(%esp), %edx\n"
    "  movw %gs, %ax\n"
    "  movw %dx, %gs\n"
    "  movw %ax, %gs:0\n"
    "  jmp *%ecx\n"
    ".globl landing\n"
    "landing:\n"
    "  movl %eax, %gs:0x04\n  movl %ecx, %gs:0x08\n  movl %edx, %gs:0x0c\n"
    "  movl %esi, %gs:0x10\n  movl %edi, %gs:0x14\n"
    "  movw %gs:0, %ax\n  movw %ax, %gs\n"
    "  popl %edi\n  popl %esi\n  popl %ebx\n  popl %ebp\n"
    "  ret\n");

static int expect(const char* what, uint32_t actual, uint32_t expected) {
  if (actual == expected) return 0;
  printf("%s: expected 0x%08x, actual 0x%08x\n", what, expected, actual);
  return 1;
}

int main(void) {
  if (mmap((void*)JUMPGATE_TABLE_ADDR, JUMPGATE_TABLE_SIZE, PROT_READ | PROT_WRITE,
           MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1,
           0) != (void*)JUMPGATE_TABLE_ADDR) {
    perror("table");
    return 2;
  }
  uint8_t* segment = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  struct user_desc d;
  memset(&d, 0, sizeof d);
  d.entry_number = (unsigned)-1;
  d.base_addr = (uintptr_t)segment;
  d.limit = 4095;
  d.seg_32bit = 1;
  d.useable = 1;
  if (segment == MAP_FAILED || syscall(SYS_set_thread_area, &d) != 0) {
    perror("gs segment");
    return 2;
  }
  uint32_t selector = d.entry_number * 8 + 3;

  uint32_t target = (uint32_t)(uintptr_t)landing;
  struct thread_slot_block* slots = (struct thread_slot_block*)(segment + JUMPGATE_SLOTS_BEGIN);
  *slots = (struct thread_slot_block){target,     0xa0a0a0a0, 0xc0c0c0c0,
                                      0xd0d0d0d0, 0x50505050, 0xd1d1d1d1};
  struct page_entry* entry =
      (struct page_entry*)(uintptr_t)(JUMPGATE_TABLE_ADDR +
                                      (target >> JUMPGATE_PAGE_SHIFT) * JUMPGATE_ENTRY_SIZE);
  uint32_t* seen = (uint32_t*)segment;
  int failed = 0;

  /* a block without a plain entry point: normal path, parked registers */
  *entry = (struct page_entry){0x1000, 0, 0x22};
  enter((uint32_t)(uintptr_t)_G_lookup, selector);
  failed += expect("normal path eax", seen[1], 0xa0a0a0a0);
  failed += expect("normal path ecx", seen[2], 0xc0c0c0c0);
  failed += expect("normal path edx", seen[3], 0xd0d0d0d0);
  failed += expect("normal path esi", seen[4], 0x50505050);
  failed += expect("normal path edi", seen[5], 0xd1d1d1d1);

  /* the block path: block_addr + jmp_off is `landing` */
  *entry = (struct page_entry){target - 0x10, 0x10, 0};
  enter((uint32_t)(uintptr_t)_G_lookup, selector);
  failed += expect("block path ecx", seen[2], target);
  failed += expect("block path edx", seen[3], (uint32_t)(uintptr_t)entry);
  failed += expect("block path esi", seen[4], 0x10);
  if (!failed) printf("normal and block path landed as expected\n");
  return failed ? 1 : 0;
}
