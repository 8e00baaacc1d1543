/* A caller built on the caller-side layer (jg_caller.h, libjumpgate-caller):
 * maps the table, gives the thread its gs slot segment, fills a page entry
 * and a block header, enters _G_lookup_ret, and gets control back where the
 * stub sends it, with the full register state at that point:
 *   1. the block path, to block_addr + ret_off;
 *   2. the normal path, to the parked target with the parked registers.
 * Both destinations lie in memory mapped without execute permission, so the
 * first instruction fetch there faults and jg_enter returns with the state
 * captured. Exit status 0 when every register is as the contract says. */
#include <jg_caller.h>
#include <jumpgate.h>

#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>

static int failed;

static void expect(const char* what, uint32_t actual, uint32_t expected) {
  if (actual != expected) {
    printf("%s: expected 0x%08x, actual 0x%08x\n", what, expected, actual);
    ++failed;
  }
}

/* Registers and eflags that the stub is entered with. */
static const struct jg_regs entry_state = {
    .eax = 0xaaaa0001,
    .ecx = 0xcccc0002,
    .edx = 0xdddd0003,
    .ebx = 0xbbbb0004,
    .ebp = 0xbebe0005,
    .esi = 0x5151a006,
    .edi = 0xd1d10007,
    .eflags = 0x202,
};

/* The registers every exit passes through unchanged. */
static void expect_passed_through(const char* path, const struct jg_exit* out,
                                  const struct jg_regs* in) {
  char what[64];
  snprintf(what, sizeof what, "%s: ebx", path);
  expect(what, out->ebx, in->ebx);
  snprintf(what, sizeof what, "%s: ebp", path);
  expect(what, out->ebp, in->ebp);
  snprintf(what, sizeof what, "%s: esp", path);
  expect(what, out->esp, in->esp);
  snprintf(what, sizeof what, "%s: landing signal", path);
  expect(what, (uint32_t)out->signo, SIGSEGV);
}

int main(void) {
  /* 1. The page dispatch table at its fixed address. */
  int rc = jg_table_map();
  if (rc != 0) {
    printf("cannot map the table: %s\n", strerror(-rc));
    return 2;
  }
  /* 2. This thread's gs segment with the six slots. */
  struct jg_thread thread;
  rc = jg_thread_init(&thread);
  if (rc != 0) {
    printf("cannot give the thread its slot segment: %s\n", strerror(-rc));
    return 2;
  }
  /* A block and a stack for the entered code; the block page is not
     * executable, so control comes back at the first fetch there. */
  uint8_t* block = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  uint8_t* stack = mmap(NULL, 4096, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (block == MAP_FAILED || stack == MAP_FAILED) {
    perror("mmap");
    return 2;
  }
  uint32_t block_addr = (uint32_t)(uintptr_t)block;
  struct jg_regs in = entry_state;
  in.esp = (uint32_t)(uintptr_t)(stack + 4096 - 64);

  /* 3. An entry and a block header: the target lies in the block's own
     * page; a return resolved there goes to block_addr + ret_off. */
  uint32_t target = block_addr + 0x800;
  struct page_entry* entry = jg_entry_of(target);
  struct page_block_header* header = (struct page_block_header*)block;
  header->ret_off = 0x100;
  *entry = (struct page_entry){block_addr, 0x0042, 0};
  *jg_slots(&thread) = (struct thread_slot_block){target,     0xa0a0a0a0, 0xc0c0c0c0,
                                                  0xd0d0d0d0, 0x50505050, 0xd1d1d1d1};

  /* 4. Enter the stub; 5. control comes back at the block. */
  struct jg_exit out;
  jg_enter(&thread, (uint32_t)(uintptr_t)_G_lookup_ret, &in, &out);
  expect("block path: eip", out.eip, block_addr + 0x100);
  expect("block path: eax = ret_off", out.eax, 0x100);
  expect("block path: ecx = destination", out.ecx, block_addr + 0x100);
  expect("block path: edx = high half as at entry, jmp_off", out.edx,
         (in.edx & 0xffff0000u) | 0x0042);
  expect("block path: esi", out.esi, in.esi);
  expect("block path: edi", out.edi, in.edi);
  expect_passed_through("block path", &out, &in);

  /* 6. No plain entry point in the block: the normal path lands on the
     * target with the parked registers. */
  entry->jmp_off = 0;
  jg_enter(&thread, (uint32_t)(uintptr_t)_G_lookup_ret, &in, &out);
  expect("normal path: eip", out.eip, target);
  expect("normal path: eax", out.eax, 0xa0a0a0a0);
  expect("normal path: ecx", out.ecx, 0xc0c0c0c0);
  expect("normal path: edx", out.edx, 0xd0d0d0d0);
  expect("normal path: esi", out.esi, 0x50505050);
  expect("normal path: edi", out.edi, 0xd1d1d1d1);
  expect_passed_through("normal path", &out, &in);

  jg_thread_release(&thread);
  if (!failed) printf("block and normal path landed as expected\n");
  return failed ? 1 : 0;
}
