/*
 * Holds the text of the artefact rules, a short name and an explanation for each, and turns a name
 * back into its enumerator. The table and the enum are tied by position alone: the enumerator's
 * value is the index of its entry, and the arrays in rule_counts are indexed by the same number.
 * Nothing here changes at run time; whether a rule is on and how often it acted is kept in
 * rule_counts, so looking up a name neither switches a rule nor counts it.
 */
#include "artefact_rules.h"

#include <cstring>

// Entries must stand in the order of the enumerators, since no entry says which rule it belongs
// to: address_deltas has the value 16, so its text must be at index 16. Two entries swapped would
// still compile, and a name would then select the other rule. A new rule needs an enumerator
// before count and an entry at the same place here. One entry too many does not compile, but one
// too few does: the last element is left with null pointers, which strcmp in rule_named must not
// be given. The header's extern declaration gives this const array external linkage; without it
// the array would be local to this source.
const rule_entry rule_table[static_cast<int>(rule::count)] = {
    {"flags-where-read",
     "eflags compared only in the bits the next instruction reads: tools leave undefined flags "
     "as they like"},
    {"undefined-flags-copied",
     "flags an instruction left undefined (imul's zero flag, and's adjust flag) are made the "
     "reference's in the subject where a later instruction reads them, and so are flags "
     "computed from an address where pushf or lahf takes them as data: each tool computes the "
     "first its own way, the second differ with the layouts"},
    {"loader-unchecked",
     "the dynamic loader and the vDSO run unchecked (both sides get LD_BIND_NOW=1): they lay "
     "out memory differently under each tool"},
    {"tool-objects-unchecked",
     "objects a tool loads into the subject and the reference has not (valgrind's preloaded "
     "library) run unchecked: their constructors and destructors are the tool's"},
    {"same-hardware-caps",
     "both sides get one GLIBC_TUNABLES hardware-capability mask: the C library picks its "
     "string routines by CPUID, and each tool reports a different processor"},
    {"no-restartable-sequences",
     "both sides run without restartable sequences (glibc.pthread.rseq=0): natively the "
     "kernel registers them and writes the processor's number into the thread block, under "
     "qemu-user the registration fails"},
    {"at-random-copied",
     "the 16 AT_RANDOM bytes copied from the reference into the subject at entry: the stack "
     "guard and pointer guard come from them"},
    {"same-auxiliary-vector",
     "both auxiliary vectors rewritten at entry to the entries both sides have, in the "
     "subject's order: a native reference has a vDSO (AT_SYSINFO_EHDR) that qemu-user and "
     "valgrind do not give, and the C library takes another path where it has one (signal "
     "handlers, threads, the loader's list of objects); getauxval walks the vector in order"},
    {"x87-physical-order",
     "x87 registers rotated by TOP where a stub gives them in physical order"},
    {"status-word-bits",
     "the x87 status word stored by fnstsw compared only in its condition codes and TOP: tools "
     "do not all raise the x87 exception flags"},
    {"partial-writes",
     "an instruction that writes part of a register (fnstsw ax, mov al) is compared in the "
     "bits it writes where the rest held a relocated address"},
    {"x87-condition-codes-where-read",
     "the x87 condition codes compared only where the next instruction reads them"},
    {"mxcsr-exception-flags",
     "MXCSR exception flags masked where the subject tool does not set them"},
    {"pointer-taint",
     "a register computed from an address other than by moving it by a number (masked, "
     "shifted, hashed, two addresses subtracted) may differ by more than a delta: it is "
     "tainted, not compared, until it is written from untainted values"},
    {"memory-taint",
     "a tainted value or a byte of an address stored to memory taints those bytes of the "
     "reference's memory, until an untainted value is stored there, and what is loaded from "
     "them is tainted: compilers keep such values on the stack (machine-xmm-syscall's fill "
     "loop keeps a byte of an address there); so are the flags pushf stores where the subject "
     "was to take the reference's undefined ones and its tool pushed its own (valgrind)"},
    {"address-deltas",
     "an address differs by the delta learned for its region (each mapping of the reference: "
     "each loaded object as one, stack, heap, mmap results, the thread block from its own "
     "address as gs:0 and gs:8 hold it), and an address moved by a number (mov, lea, add, "
     "sub, a push's esp) by the delta of the address it came from, wherever it points"},
    {"stack-at-main",
     "the stack's parts each get their delta at main: the frames (from esp), the argument "
     "and environment arrays (from argv) and each of their strings: the auxiliary vector and "
     "the alignment differ under each tool"},
    {"stack-after-unchecked",
     "where unchecked code returns to checked code with esp off its region's delta, the frames "
     "below esp get esp's delta: the loader calls destructors from frames whose arrays are "
     "sized by the number of objects loaded, one more where a tool preloads its own"},
    {"mangled-pointers",
     "a value that is a relocated address once demangled with the pointer guard (the C "
     "library's protected function pointers) differs by its region's delta"},
    {"thread-block-ids",
     "a value loaded from the thread block (gs:) that differs is tainted: it holds the "
     "thread's id, which each side's kernel (or tool) chose"},
    {"segment-selectors",
     "a segment selector read into a register (mov eax, gs) that differs is tainted: each "
     "kernel (or tool) numbers its descriptor table its own way"},
    {"syscall-results-copied",
     "system calls whose results depend on the kernel's view (stat, statx, getrandom, clocks, "
     "ids, F_GETFL's O_LARGEFILE) get the reference's result and output buffer copied into "
     "the subject"},
    {"descriptor-numbers",
     "a file descriptor a system call opened differs by the pairing learned there: a tool holds "
     "descriptors of its own"},
    {"vsyscall-one-unit",
     "call *%gs:0x10 stepped over as one unit: natively it enters the vDSO, under a tool "
     "often a plain int $0x80"},
    {"rep-string-one-unit",
     "a rep string instruction stepped over as one unit: a native step stops after each "
     "iteration, a tool's after all of them"},
    {"lagging-side",
     "a side that folded several instructions into one step is caught up: the other side "
     "steps on to its eip"},
    {"replaced-functions",
     "a call into a shared object that valgrind ran as one unit (its tool's malloc, strchrnul) "
     "is run by the reference to its return unchecked, and each block a replaced allocator "
     "returns gets a delta of its own"},
    {"stored-addresses",
     "memory an instruction wrote is compared word by word where a word is an address on each "
     "side, moved by its region's delta: return addresses a call pushes, saved stack and frame "
     "pointers, pointers stored into structures"},
    {"copied-memory",
     "bytes movs copied from memory that already differed (what unchecked code or the kernel "
     "left, a structure's padding never written) pass: the copy is compared where its source "
     "was the same"},
};

// Matches the whole name, case included, in the table's spelling with hyphens: "loader-unchecked"
// is found at index 2 and gives rule::loader_unchecked, while "loader_unchecked" or "loader" finds
// nothing. The name must not be null, as it goes straight to strcmp.
bool rule_named(const char* name, rule& out) {
  // The bound is the enumerator count, which stands last and so equals the number of rules before
  // it; count itself is therefore never given as a result. Were a name in the table twice, the
  // lower index would win and the later rule could not be reached by name.
  for (int i = 0; i < static_cast<int>(rule::count); ++i)
    if (std::strcmp(rule_table[i].name, name) == 0) {
      // The cast is right only because the table follows the enum's order; i is below count here,
      // so the value is that of a real rule.
      out = static_cast<rule>(i);
      return true;
    }
  // With no match, out keeps what the caller had in it, so it may be used only after a true
  // result. An empty name ends here too, since no entry has one.
  return false;
}
