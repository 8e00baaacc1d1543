/* The caller side of libjumpgate: table, gs slot segment, entry, capture. */
#define _GNU_SOURCE
#include "jg_caller.h"
#include "jg_scratch.h"

#include <asm/ldt.h>
#include <dlfcn.h>
#include <errno.h>
#include <link.h>
#include <pthread.h>
#include <signal.h>
#include <stdio.h>
#include <string.h>
#include <sys/mman.h>
#include <sys/syscall.h>
#include <ucontext.h>
#include <unistd.h>

#define HIDDEN __attribute__((visibility("hidden")))

void jg_enter_raw(uint32_t* host_esp, uint32_t selector) HIDDEN;
void jg_resume(void) HIDDEN;
void jg_signal_entry(int, siginfo_t*, void*) HIDDEN;
void jg_on_signal(int sig, siginfo_t* info, void* context) HIDDEN;

/* glibc's own gs selector (the same in every thread); the signal
 * trampoline reloads it before any C code runs. */
HIDDEN uint16_t jg_host_gs;

/* The descriptor number shared by all threads' slot segments: each thread
 * has its own copy of the descriptor with its own base. */
static int slot_entry_number = -1;
/* Held across the read, the system call and the store of slot_entry_number, so two threads
   starting together cannot each obtain a different descriptor number. */
static pthread_mutex_t slot_entry_lock = PTHREAD_MUTEX_INITIALIZER;

/* Non-NULL only while this thread is inside jg_enter, which is how jg_on_signal tells a landing
   from a fault in the host. Reading it goes through gs, so the host's gs must be loaded first. */
static __thread struct jg_thread* current;

#define ALTSTACK_SIZE (64 * 1024)

/* Returns 0 or a negative errno. The address is fixed because jg_entry_of computes entries from
   the constant alone. MAP_FIXED_NOREPLACE makes an occupied range fail with EEXIST instead of
   replacing what is there, so a second call fails too. */
int jg_table_map(void) {
  void* p = mmap((void*)JUMPGATE_TABLE_ADDR, JUMPGATE_TABLE_SIZE, PROT_READ | PROT_WRITE,
                 MAP_PRIVATE | MAP_ANONYMOUS | MAP_FIXED_NOREPLACE, -1, 0);
  if (p == MAP_FAILED) return -errno;
  if (p != (void*)JUMPGATE_TABLE_ADDR) {
    /* kernels without MAP_FIXED_NOREPLACE treat it as a hint */
    munmap(p, JUMPGATE_TABLE_SIZE);
    return -EEXIST;
  }
  return 0;
}

/* Pure address arithmetic with no access to the table. Targets in the same page share one entry,
   as the shift drops the offset within the page. */
struct page_entry* jg_entry_of(uint32_t target) {
  return (struct page_entry*)(uintptr_t)(JUMPGATE_TABLE_ADDR +
                                         (target >> JUMPGATE_PAGE_SHIFT) * JUMPGATE_ENTRY_SIZE);
}

static uint16_t read_segment(int which) {
  uint16_t v = 0;
  switch (which) {
    case 0:
      __asm__ volatile("movw %%cs, %0" : "=r"(v));
      break;
    case 1:
      __asm__ volatile("movw %%ss, %0" : "=r"(v));
      break;
    case 2:
      __asm__ volatile("movw %%ds, %0" : "=r"(v));
      break;
    case 3:
      __asm__ volatile("movw %%es, %0" : "=r"(v));
      break;
    case 4:
      __asm__ volatile("movw %%fs, %0" : "=r"(v));
      break;
    default:
      __asm__ volatile("movw %%gs, %0" : "=r"(v));
      break;
  }
  return v;
}

static int install_handlers(void) {
  static const int landing_signals[] = {SIGSEGV, SIGBUS, SIGILL, SIGTRAP, SIGFPE};
  struct sigaction sa;
  memset(&sa, 0, sizeof sa);
  sa.sa_sigaction = jg_signal_entry;
  /* SA_ONSTACK is needed because esp may hold any value when the signal arrives. Handlers are
     process-wide but the alternate stack is per thread, so each thread must register its own in
     jg_thread_init. */
  sa.sa_flags = SA_SIGINFO | SA_ONSTACK | SA_NODEFER;
  sigemptyset(&sa.sa_mask);
  for (unsigned i = 0; i < sizeof landing_signals / sizeof landing_signals[0]; ++i)
    if (sigaction(landing_signals[i], &sa, NULL) != 0) return -errno;
  return 0;
}

int jg_thread_init(struct jg_thread* t) {
  memset(t, 0, sizeof *t);
  t->segment =
      mmap(NULL, JG_SEGMENT_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (t->segment == MAP_FAILED) return -errno;
  t->altstack =
      mmap(NULL, ALTSTACK_SIZE, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  if (t->altstack == MAP_FAILED) {
    int e = -errno;
    munmap(t->segment, JG_SEGMENT_SIZE);
    return e;
  }

  struct user_desc d;
  memset(&d, 0, sizeof d);
  d.base_addr = (uintptr_t)t->segment;
  /* The limit is the last valid offset, counted in bytes since limit_in_pages stays 0. */
  d.limit = JG_SEGMENT_SIZE - 1;
  d.seg_32bit = 1;
  d.useable = 1;
  pthread_mutex_lock(&slot_entry_lock);
  /* On the first call this is -1, which asks the kernel to pick a free descriptor and write its
     number back. Later threads pass that number and set only their own copy. */
  d.entry_number = (unsigned)slot_entry_number;
  long rc = syscall(SYS_set_thread_area, &d);
  if (rc == 0) slot_entry_number = (int)d.entry_number;
  pthread_mutex_unlock(&slot_entry_lock);
  if (rc != 0) {
    /* Saved before the cleanup, whose system calls may overwrite errno. */
    int e = -errno;
    jg_thread_release(t);
    return e;
  }
  /* A selector is the index times 8 plus the privilege level, 3 for user mode, with the table bit
     clear for the GDT. Entry 12 gives 12 * 8 + 3 = 99, or 0x63. */
  t->selector = (uint16_t)(d.entry_number * 8 + 3);

  stack_t ss;
  ss.ss_sp = t->altstack;
  ss.ss_size = ALTSTACK_SIZE;
  ss.ss_flags = 0;
  if (sigaltstack(&ss, NULL) != 0) {
    int e = -errno;
    jg_thread_release(t);
    return e;
  }
  jg_host_gs = read_segment(5);
  return install_handlers();
}

/* Unmaps without touching the calling thread's signal stack setting. The final memset makes a
   repeated call do nothing. */
void jg_thread_discard(struct jg_thread* t) {
  if (t->altstack && t->altstack != MAP_FAILED) munmap(t->altstack, ALTSTACK_SIZE);
  if (t->segment && t->segment != MAP_FAILED) munmap(t->segment, JG_SEGMENT_SIZE);
  memset(t, 0, sizeof *t);
}

/* Must run on the thread that owns t, since sigaltstack acts on the caller. The stack is disabled
   before it is unmapped so the kernel does not keep a pointer to freed memory. */
void jg_thread_release(struct jg_thread* t) {
  if (t->altstack && t->altstack != MAP_FAILED) {
    stack_t ss = {.ss_flags = SS_DISABLE};
    sigaltstack(&ss, NULL);
  }
  jg_thread_discard(t);
}

struct thread_slot_block* jg_slots(struct jg_thread* t) {
  return (struct thread_slot_block*)(t->segment + JUMPGATE_SLOTS_BEGIN);
}

static void put_word(struct jg_thread* t, unsigned off, uint32_t v) {
  memcpy(t->segment + off, &v, sizeof v);
}

/* Returns once jg_on_signal has redirected a signal to jg_resume; that handler is what fills out.
   The registers and entry address travel through the slot segment, as jg_enter_raw receives only
   the host_esp pointer and the selector. */
void jg_enter(struct jg_thread* t, uint32_t entry, const struct jg_regs* in, struct jg_exit* out) {
  put_word(t, JG_SCRATCH_EAX, in->eax);
  put_word(t, JG_SCRATCH_ECX, in->ecx);
  put_word(t, JG_SCRATCH_EDX, in->edx);
  put_word(t, JG_SCRATCH_EBX, in->ebx);
  put_word(t, JG_SCRATCH_ESP, in->esp);
  put_word(t, JG_SCRATCH_EBP, in->ebp);
  put_word(t, JG_SCRATCH_ESI, in->esi);
  put_word(t, JG_SCRATCH_EDI, in->edi);
  put_word(t, JG_SCRATCH_EFLAGS, in->eflags);
  put_word(t, JG_SCRATCH_ENTRY, entry);
  t->host_cs = read_segment(0);
  t->host_ss = read_segment(1);
  t->host_ds = read_segment(2);
  t->host_es = read_segment(3);
  t->host_fs = read_segment(4);
  t->host_gs = read_segment(5);
  t->out = out;
  current = t;
  /* Sealing must follow every put_word, which would fault on a read-only segment. jg_thread_init
     clears seal_segment, so a caller sets it afterwards. */
  if (t->seal_segment) mprotect(t->segment, JG_SEGMENT_SIZE, PROT_READ);
  jg_enter_raw(&t->host_esp, t->selector);
  if (t->seal_segment) mprotect(t->segment, JG_SEGMENT_SIZE, PROT_READ | PROT_WRITE);
  current = NULL;
}

void jg_on_signal(int sig, siginfo_t* info, void* context) {
  ucontext_t* uc = context;
  greg_t* g = uc->uc_mcontext.gregs;
  struct jg_thread* t = current;
  if (t == NULL || t->out == NULL) {
    /* A fault in the host itself: let it take its default course. */
    signal(sig, SIG_DFL);
    /* After a fault, returning runs the same instruction again, and this time the default action
       applies. */
    return;
  }
  struct jg_exit* o = t->out;
  o->signo = sig;
  o->code = info->si_code;
  o->fault_addr = (uint32_t)(uintptr_t)info->si_addr;
  o->eax = g[REG_EAX];
  o->ecx = g[REG_ECX];
  o->edx = g[REG_EDX];
  o->ebx = g[REG_EBX];
  o->esp = g[REG_ESP];
  o->ebp = g[REG_EBP];
  o->esi = g[REG_ESI];
  o->edi = g[REG_EDI];
  o->eflags = g[REG_EFL];
  o->eip = g[REG_EIP];
  o->cs = g[REG_CS];
  o->ss = g[REG_SS];
  o->ds = g[REG_DS];
  o->es = g[REG_ES];
  o->fs = g[REG_FS];
  o->gs = g[REG_GS];
  /* One capture per entry: a further signal before the next jg_enter takes the host path above and
     leaves the recorded state intact. */
  t->out = NULL;

  /* Returning from the signal loads these edited registers, so the thread continues in jg_resume
     on the host stack with host segments, not at the instruction that stopped. */
  g[REG_EIP] = (greg_t)(uintptr_t)jg_resume;
  g[REG_ESP] = g[REG_UESP] = t->host_esp;
  g[REG_EFL] = JG_EFLAGS_USER;
  g[REG_CS] = t->host_cs;
  g[REG_SS] = t->host_ss;
  g[REG_DS] = t->host_ds;
  g[REG_ES] = t->host_es;
  g[REG_FS] = t->host_fs;
  g[REG_GS] = t->host_gs;
}

/* Callback for dl_iterate_phdr: finds the object with a loaded segment containing the lookup stub.
   With lo 0x40001000 and p_memsz 0x500, 0x400014ff matches and 0x40001500 does not. Returning 1
   ends the walk. */
static int find_base(struct dl_phdr_info* info, size_t size, void* data) {
  (void)size;
  struct jg_library* lib = data;
  for (int i = 0; i < info->dlpi_phnum; ++i) {
    const ElfW(Phdr)* ph = &info->dlpi_phdr[i];
    uint32_t lo = info->dlpi_addr + ph->p_vaddr;
    uint32_t first = lib->stub[stub_lookup];
    if (ph->p_type == PT_LOAD && first >= lo && first < lo + ph->p_memsz) {
      lib->base = info->dlpi_addr;
      return 1;
    }
  }
  return 0;
}

/* A NULL address counts as a missing export. The why buffer must hold at least 256 bytes. */
static int resolve(struct jg_library* lib, const char* name, uint32_t* address, char* why) {
  void* p = dlsym(lib->handle, name);
  if (!p) {
    snprintf(why, 256, "no export %s", name);
    return -1;
  }
  *address = (uint32_t)(uintptr_t)p;
  return 0;
}

int jg_library_open(const char* path, struct jg_library* lib, char* why) {
  memset(lib, 0, sizeof *lib);
  /* RTLD_NOW makes an unresolved symbol fail here rather than at a later call. RTLD_LOCAL keeps
     exports such as main out of other libraries' symbol lookup. */
  lib->handle = dlopen(path, RTLD_NOW | RTLD_LOCAL);
  if (!lib->handle) {
    snprintf(why, 256, "cannot load: %s", dlerror());
    return -1;
  }
  for (unsigned i = 0; i < stub_count; ++i)
    if (resolve(lib, stub_table[i].name, &lib->stub[i], why) != 0) return -1;
  if (resolve(lib, "main", &lib->main_fn, why) != 0 || resolve(lib, "ud", &lib->ud, why) != 0 ||
      resolve(lib, "mapping", &lib->mapping, why) != 0)
    return -1;
  /* Needs the stub addresses resolved above. The base is still 0 from the memset if no object
     matched, which the next check relies on. */
  dl_iterate_phdr(find_base, lib);
  if (lib->base == 0 && lib->stub[stub_lookup] != 0) {
    snprintf(why, 256, "cannot find the load base");
    return -1;
  }
  return 0;
}
