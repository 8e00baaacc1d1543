/*
 * Builds the table that says, for each fault, which hook to call at which moment of the run, or
 * which flags to alter around which instruction. Hooks that act on the program take a stopped
 * thread and change its registers or memory through ptrace; when a read fails they skip the
 * change. Those that act instead of the program end or block the tool itself. The flag faults have
 * no hook: their rows carry only the instruction kind and a mask, for the stepping code to apply.
 * The table is built at the first call of faults(), and fault_named returns pointers into it.
 */
#include "faults.h"

#include <asm/ldt.h>
#include <cerrno>
#include <csignal>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <sched.h>
#include <sys/ptrace.h>
#include <sys/resource.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <unistd.h>

namespace {

// Bit positions in EFLAGS, used as masks: the imul fault joins both into 0x801.
constexpr unsigned carry_flag = 1u << 0, overflow_flag = 1u << 11;

// The processor's floating-point and vector state as the fxsave image
// holds it: the x87 control word, MXCSR, xmm0-7.
bool with_fxsave(pid_t pid, void (*change)(user_fpxregs_struct&)) {
  user_fpxregs_struct fx;
  // The set request writes the whole image back, so it must first be read: what the change leaves
  // alone has to hold the thread's own values.
  if (ptrace(PTRACE_GETFPXREGS, pid, nullptr, &fx) != 0) return false;
  change(fx);
  return ptrace(PTRACE_SETFPXREGS, pid, nullptr, &fx) == 0;
}

// MXCSR's flush-to-zero (bit 15) and denormals-are-zero (bit 6).
void set_ftz_daz(pid_t pid) {
  // OR keeps the rounding mode and exception masks: the usual 0x1f80 becomes 0x9fc0.
  with_fxsave(pid, [](user_fpxregs_struct& fx) { fx.mxcsr |= 0x8040; });
}

// The x87 control word's precision control (bits 8-9): 10 double, 00 single.
void set_double_precision(pid_t pid) {
  // Both bits are cleared before 10 is put in, as they usually start as 11: 0x037f becomes 0x027f.
  with_fxsave(pid, [](user_fpxregs_struct& fx) { fx.cwd = (fx.cwd & ~0x300) | 0x200; });
}
void set_single_precision(pid_t pid) {
  // Clearing alone gives 00: 0x037f becomes 0x007f.
  with_fxsave(pid, [](user_fpxregs_struct& fx) { fx.cwd = fx.cwd & ~0x300; });
}

// Leaves the general registers as they are, so the tracer finds no difference and writes none
// back.
void zero_xmm(pid_t pid, user_regs_struct&) {
  with_fxsave(pid, [](user_fpxregs_struct& fx) { std::memset(fx.xmm_space, 0, 8 * 16); });
}

// The upper halves of ymm0-7 sit at 576 in the standard XSAVE layout that
// the extended-state register set uses.
void zero_ymm_upper(pid_t pid, user_regs_struct&) {
  alignas(64) static uint8_t area[4096];
  // The length is the room offered going in; the kernel sets it to the bytes it filled, and the
  // write below sends back just as many.
  iovec io{area, sizeof area};
  if (ptrace(PTRACE_GETREGSET, pid, reinterpret_cast<void*>(NT_X86_XSTATE), &io) != 0) return;
  // The upper halves end at 576 + 128 = 704; a shorter image does not hold them all, and the
  // thread is left unchanged.
  if (io.iov_len < 576 + 8 * 16) return;
  std::memset(area + 576, 0, 8 * 16);
  ptrace(PTRACE_SETREGSET, pid, reinterpret_cast<void*>(NT_X86_XSTATE), &io);
}

// clone takes its flags in %ebx; clone3 a structure whose first word
// holds them (the low half of a 64-bit field).
void drop_settls(pid_t pid, user_regs_struct& regs) {
  // At a system call's entry the number is in orig_eax; eax is already set aside for the result.
  if (regs.orig_eax == SYS_clone) {
    regs.ebx &= ~static_cast<long>(CLONE_SETTLS);
  } else if (regs.orig_eax == SYS_clone3) {
    // Here %ebx is an address in the program's memory, so the change is made there and `regs`
    // stays as it was.
    void* flags = reinterpret_cast<void*>(regs.ebx);
    // The peek returns the word itself, and -1 can be a valid word: only errno, cleared
    // beforehand, tells a failure.
    errno = 0;
    long word = ptrace(PTRACE_PEEKDATA, pid, flags, nullptr);
    if (errno == 0)
      ptrace(PTRACE_POKEDATA, pid, flags,
             reinterpret_cast<void*>(word & ~static_cast<long>(CLONE_SETTLS)));
  }
}

// A word of the thread's segment (%gs) overwritten with a value of the
// tool's own, as a tool that keeps its data there would.
void overwrite_segment_word(pid_t pid, unsigned offset) {
  user_regs_struct regs;
  if (ptrace(PTRACE_GETREGS, pid, nullptr, &regs) != 0) return;
  user_desc segment{};
  // The selector's low three bits are privilege and table; the rest is the descriptor's index, so
  // 0x33 asks for entry 6. Its base is the linear address that %gs:0 stands for.
  if (ptrace(PTRACE_GET_THREAD_AREA, pid, reinterpret_cast<void*>(regs.xgs >> 3), &segment) != 0)
    return;
  // The value shows which word was hit: offset 0x14 stores 0x0bad0014.
  ptrace(PTRACE_POKEDATA, pid, reinterpret_cast<void*>(segment.base_addr + offset),
         reinterpret_cast<void*>(0x0bad0000L + offset));
}

// A tool that dies of its own fault, or never ends, instead of running
// the program; without a core file.
[[noreturn]] void die_by(int sig) {
  rlimit none{0, 0};
  setrlimit(RLIMIT_CORE, &none);
  // An ignored signal stays ignored across exec, so the tool may have inherited that; the default
  // action must be back before the raise.
  std::signal(sig, SIG_DFL);
  raise(sig);
  // Reached only if the raise did not kill, as when the signal is blocked; SIGSEGV, 11, then gives
  // status 139.
  _exit(128 + sig);
}

}  // namespace

// The table is const and lives until the tool exits, so pointers to its rows stay valid. Its order
// is that of --list, and main looks up the row "none" by name, so that row must stay.
const std::vector<fault>& faults() {
  static const std::vector<fault> table = {
      {.name = "none",
       .does = "changes nothing: traces every system call and thread, as the "
               "faults that act there do"},
      {.name = "single-step",
       .does = "changes nothing: single-steps the program's own code, as the flag faults do",
       .steps = true},
      {.name = "mxcsr-ftz-daz",
       .does = "sets MXCSR's flush-to-zero and denormals-are-zero at the start",
       .at_exec = set_ftz_daz},
      {.name = "x87-double-precision",
       .does = "sets the x87 precision control to double (53 bits) at the start",
       .at_exec = set_double_precision},
      {.name = "x87-single-precision",
       .does = "sets the x87 precision control to single (24 bits) at the start",
       .at_exec = set_single_precision},
      {.name = "xmm-lost-at-syscall",
       .does = "zeroes xmm0-7 at each system call",
       .at_syscall = zero_xmm},
      {.name = "ymm-upper-lost-at-syscall",
       .does = "zeroes the upper halves of ymm0-7 at each system call",
       .at_syscall = zero_ymm_upper},
      {.name = "clone-without-settls",
       .does = "drops CLONE_SETTLS from clone and clone3: a new thread keeps its creator's TLS",
       .at_syscall = drop_settls},
      {.name = "tls-0x0c-overwritten",
       .does = "overwrites the word at %gs:0x0c of each new thread before it runs",
       .at_new_thread = [](pid_t pid) { overwrite_segment_word(pid, 0x0c); }},
      {.name = "tls-0x14-overwritten",
       .does = "overwrites the word at %gs:0x14 (the stack guard) of each new thread",
       .at_new_thread = [](pid_t pid) { overwrite_segment_word(pid, 0x14); }},
      {.name = "tls-0x18-overwritten",
       .does = "overwrites the word at %gs:0x18 (the pointer guard) of each new thread",
       .at_new_thread = [](pid_t pid) { overwrite_segment_word(pid, 0x18); }},
      {.name = "neg-carry-flipped",
       .does = "flips CF after each neg in the program's own code",
       .steps = true,
       .meets = flag_instruction::neg,
       .flipped_after = carry_flag},
      {.name = "imul-overflow-flipped",
       .does = "flips CF and OF after each imul in the program's own code",
       .steps = true,
       .meets = flag_instruction::imul,
       .flipped_after = carry_flag | overflow_flag},
      {.name = "shift-by-0-carry-flipped",
       .does = "flips CF after each shift or rotate by 0 (its count masked) in the program's "
               "own code",
       .steps = true,
       .meets = flag_instruction::shift_by_zero,
       .flipped_after = carry_flag},
      {.name = "adc-sbb-without-carry-in",
       .does = "clears CF before each adc and sbb in the program's own code",
       .steps = true,
       .meets = flag_instruction::with_carry_in,
       .cleared_before = carry_flag},
      {.name = "add-carry-flipped",
       .does = "flips CF after each add in the program's own code: a carry lost or made up "
               "at one step of a chain",
       .steps = true,
       .meets = flag_instruction::add,
       .flipped_after = carry_flag},
      {.name = "status-low-7-bits",
       .does = "exits with the low seven bits of the program's status",
       .status = [](int status) { return status & 0x7f; }},
      {.name = "crash-sigsegv",
       .does = "dies of SIGSEGV after a line of its own on stderr, instead of running it",
       .instead =
           [] {
             // stderr is unbuffered, so the line is out before the signal ends the process.
             std::fputs("faulty-tool: internal error: segmentation fault in the translator\n",
                        stderr);
             die_by(SIGSEGV);
           }},
      {.name = "crash-sigalrm",
       .does = "dies of SIGALRM (its own timer) instead of running it",
       .instead = [] { die_by(SIGALRM); }},
      {.name = "hang",
       .does = "never ends, instead of running it",
       .instead =
           [] {
             // pause returns after a handled signal, hence the loop.
             for (;;)
               pause();
           }},
  };
  return table;
}

// Compares whole names, case included, and takes the first match.
const fault* fault_named(const char* name) {
  for (const auto& f : faults())
    if (std::strcmp(f.name, name) == 0) return &f;
  return nullptr;
}
