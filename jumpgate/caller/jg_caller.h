/* jg_caller.h - the caller side of libjumpgate: the outside code that maps
 * the page dispatch table, gives a thread its gs slot segment and enters a
 * stub with every register and flag chosen, then captures the complete
 * register state where control lands.
 *
 * Landing is observed through the fault that the destination raises: put
 * destinations (block code addresses, normal-path targets) in memory that
 * is mapped without execute permission or not mapped at all, and the first
 * instruction fetch there stops the thread with eip at the destination and
 * every register as the stub left it. The state is captured on an
 * alternate signal stack, so the stub's stack stays untouched.
 *
 * The invalid path ends the calling thread; jg_enter does not return then.
 */
#ifndef JG_CALLER_H
#define JG_CALLER_H

#include <stdint.h>
#include "jumpgate.h"
#include "jumpgate_stubs.h"

#ifdef __cplusplus
extern "C" {
#endif

/* Register state handed to a stub at entry. */
struct jg_regs {
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
  uint32_t eflags;
};

/* State at the point where the entered code stopped. */
struct jg_exit {
  int signo;           /* signal that stopped it (SIGSEGV for a landing) */
  int code;            /* its si_code */
  uint32_t fault_addr; /* si_addr */
  uint32_t eax, ecx, edx, ebx, esp, ebp, esi, edi;
  uint32_t eflags, eip;
  uint16_t cs, ss, ds, es, fs, gs;
};

/* A thread's slot segment and host context. */
struct jg_thread {
  uint8_t* segment;  /* base of the gs segment; slots at 0x40..0x57 */
  uint16_t selector; /* gs value that selects it */
  void* altstack;
  /* saved by jg_enter for the resume after capture */
  uint32_t host_esp;
  uint16_t host_cs, host_ss, host_ds, host_es, host_fs, host_gs;
  struct jg_exit* out;
  /* Set by the caller after jg_thread_init: jg_enter keeps the segment
   * read-only while the entered code runs, so that a store to the slots
   * faults there. */
  int seal_segment;
};

/* Size of the gs segment jg_thread_init maps (one page, page-aligned). */
#define JG_SEGMENT_SIZE 4096

/* Maps the 8 MiB table at JUMPGATE_TABLE_ADDR, zero-filled, readable and
 * writable. Returns 0 or a negative errno (EEXIST when something is there). */
int jg_table_map(void);

/* The page_entry that a stub consults for TARGET. */
struct page_entry* jg_entry_of(uint32_t target);

/* Gives the calling thread a gs slot segment (new thread-local descriptor),
 * an alternate signal stack and the landing handlers. Returns 0 or a
 * negative errno. Call once per thread that enters stubs. */
int jg_thread_init(struct jg_thread* t);
/* On the thread itself: undoes jg_thread_init. */
void jg_thread_release(struct jg_thread* t);
/* From another thread, for a thread that has ended: frees its memory. */
void jg_thread_discard(struct jg_thread* t);

/* The slots in the thread's gs segment. */
struct thread_slot_block* jg_slots(struct jg_thread* t);

/* Enters ENTRY by a jump with registers IN (eflags included) and gs set to
 * the thread's segment; captures the state where it stops into OUT and
 * returns there. Does not return when the stub ends the thread. */
void jg_enter(struct jg_thread* t, uint32_t entry, const struct jg_regs* in, struct jg_exit* out);

/* Addresses of the library's exports, found in a loaded image. */
struct jg_library {
  void* handle;
  uint32_t base;             /* load base: image offset 0 */
  uint32_t stub[stub_count]; /* exported address of each stub */
  uint32_t main_fn, ud, mapping;
};

/* dlopen()s PATH and resolves the exports; returns 0, or -1 with a reason
 * in WHY (at least 256 bytes). */
int jg_library_open(const char* path, struct jg_library* lib, char* why);

#ifdef __cplusplus
}
#endif
#endif
