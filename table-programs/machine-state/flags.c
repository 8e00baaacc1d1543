/* machine-flags: flag-setting instructions on edge operands, each line the
 * instruction, its operands and the flags it starts from, its result, and
 * the flags it leaves, shown for the flags the instruction defines only
 * (an undefined flag is whatever the processor leaves, so it is never
 * printed). Flags an instruction leaves unaffected count as defined: they
 * must come out as they went in. */
#include <stdint.h>
#include <stdio.h>

/* The six arithmetic flags, in EFLAGS and as the output names them. */
static const struct {
  uint32_t bit;
  char name;
} flag_table[] = {{0x001, 'C'}, {0x004, 'P'}, {0x010, 'A'},
                  {0x040, 'Z'}, {0x080, 'S'}, {0x800, 'O'}};

enum { CF = 0x001, PF = 0x004, AF = 0x010, ZF = 0x040, SF = 0x080, OF = 0x800 };
enum { ALL = CF | PF | AF | ZF | SF | OF, NONE = 0 };

/* "C1 P0 ..." for the defined flags among `flags`, in table order. */
static void print_line(const char* what, uint32_t in, const char* result, uint32_t flags,
                       uint32_t defined) {
  char in_text[8] = "", out_text[32] = "";
  char* p = in_text;
  for (size_t k = 0; k < sizeof flag_table / sizeof flag_table[0]; ++k)
    if (in & flag_table[k].bit) *p++ = flag_table[k].name;
  if (p == in_text) *p++ = '-';
  *p = 0;
  p = out_text;
  for (size_t k = 0; k < sizeof flag_table / sizeof flag_table[0]; ++k)
    if (defined & flag_table[k].bit)
      p += sprintf(p, "%s%c%d", p == out_text ? "" : " ", flag_table[k].name,
                   (flags & flag_table[k].bit) != 0);
  printf("%-42s in %-6s = %-26s %s\n", what, in_text, result, out_text);
}

static void print_word(const char* what, uint32_t in, uint32_t result, uint32_t flags,
                       uint32_t defined) {
  char text[16];
  sprintf(text, "%08x", (unsigned)result);
  print_line(what, in, text, flags, defined);
}

/* EFLAGS is set to `in` (bit 1 always reads as one), the instruction runs,
 * and EFLAGS is read back at once. */
#define TWO_OPERANDS(insn, a, b, in, defined)                                    \
  do {                                                                           \
    uint32_t result = (a), flags;                                                \
    __asm__ volatile("pushl %[f_in]\n\tpopfl\n\t" insn                           \
                     " %[src], %[dst]\n\t"                                       \
                     "pushfl\n\tpopl %[f]"                                       \
                     : [dst] "+r"(result), [f] "=&r"(flags)                      \
                     : [src] "r"((uint32_t)(b)), [f_in] "r"((uint32_t)(in) | 2u) \
                     : "cc");                                                    \
    char what[48];                                                               \
    sprintf(what, insn " %08x, %08x", (unsigned)(a), (unsigned)(b));             \
    print_word(what, in, result, flags, defined);                                \
  } while (0)

#define ONE_OPERAND(insn, a, in, defined)                   \
  do {                                                      \
    uint32_t result = (a), flags;                           \
    __asm__ volatile("pushl %[f_in]\n\tpopfl\n\t" insn      \
                     " %[dst]\n\t"                          \
                     "pushfl\n\tpopl %[f]"                  \
                     : [dst] "+r"(result), [f] "=&r"(flags) \
                     : [f_in] "r"((uint32_t)(in) | 2u)      \
                     : "cc");                               \
    char what[48];                                          \
    sprintf(what, insn " %08x", (unsigned)(a));             \
    print_word(what, in, result, flags, defined);           \
  } while (0)

/* Shifts and rotates by %cl, which reaches the counts 0 and 32 (masked to
 * 0: no flag changes) as well as 1 and 31. */
#define BY_COUNT(insn, a, count, in, defined)                                  \
  do {                                                                         \
    uint32_t result = (a), flags;                                              \
    __asm__ volatile("pushl %[f_in]\n\tpopfl\n\t" insn                         \
                     " %%cl, %[dst]\n\t"                                       \
                     "pushfl\n\tpopl %[f]"                                     \
                     : [dst] "+r"(result), [f] "=&r"(flags)                    \
                     : "c"((uint32_t)(count)), [f_in] "r"((uint32_t)(in) | 2u) \
                     : "cc");                                                  \
    char what[48];                                                             \
    sprintf(what, insn " %08x, %u", (unsigned)(a), (unsigned)(count));         \
    print_word(what, in, result, flags, defined);                              \
  } while (0)

/* Flags a shift by a masked count of 0, 1 or more defines. */
static uint32_t shift_defines(uint32_t count) {
  count &= 31;
  return count == 0 ? ALL : count == 1 ? CF | PF | ZF | SF | OF : CF | PF | ZF | SF;
}

/* Rotates leave P, A, Z and S alone; O is defined for a count of 1 only. */
static uint32_t rotate_defines(uint32_t count) {
  count &= 31;
  return count == 1 ? ALL : ALL & ~OF;
}

static void wide_multiplies(void) {
  static const struct {
    const char* what;
    uint32_t a, b;
    int is_signed;
  } cases[] = {
      {"mull edx:eax ffffffff, ffffffff", 0xffffffffu, 0xffffffffu, 0},
      {"mull edx:eax 00010000, 0000ffff", 0x00010000u, 0x0000ffffu, 0},
      {"imull edx:eax ffffffff, 00000002", 0xffffffffu, 2u, 1},
      {"imull edx:eax 40000000, 00000002", 0x40000000u, 2u, 1},
  };
  for (size_t k = 0; k < sizeof cases / sizeof cases[0]; ++k) {
    uint32_t low = cases[k].a, high, flags;
    if (cases[k].is_signed)
      __asm__ volatile("pushl %[f_in]\n\tpopfl\n\timull %[b]\n\tpushfl\n\tpopl %[f]"
                       : "+a"(low), "=d"(high), [f] "=&r"(flags)
                       : [b] "r"(cases[k].b), [f_in] "r"(2u)
                       : "cc");
    else
      __asm__ volatile("pushl %[f_in]\n\tpopfl\n\tmull %[b]\n\tpushfl\n\tpopl %[f]"
                       : "+a"(low), "=d"(high), [f] "=&r"(flags)
                       : [b] "r"(cases[k].b), [f_in] "r"(2u)
                       : "cc");
    char text[24];
    sprintf(text, "%08x:%08x", (unsigned)high, (unsigned)low);
    print_line(cases[k].what, NONE, text, flags, CF | OF);
  }
}

/* Three-word sums and differences: the carry (borrow) passed from word to
 * word by adc (sbb). */
static void carry_chains(void) {
  uint32_t w0 = 0xffffffffu, w1 = 0xffffffffu, w2 = 0x7fffffffu, flags;
  __asm__ volatile("addl $1, %[w0]\n\tadcl $0, %[w1]\n\tadcl $0, %[w2]\n\tpushfl\n\tpopl %[f]"
                   : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [f] "=r"(flags)
                   :
                   : "cc");
  char text[32];
  sprintf(text, "%08x:%08x:%08x", (unsigned)w2, (unsigned)w1, (unsigned)w0);
  print_line("add/adc/adc 7fffffff:ffffffff:ffffffff, 1", NONE, text, flags, ALL);
  w0 = 0, w1 = 0, w2 = 0x80000000u;
  __asm__ volatile("subl $1, %[w0]\n\tsbbl $0, %[w1]\n\tsbbl $0, %[w2]\n\tpushfl\n\tpopl %[f]"
                   : [w0] "+r"(w0), [w1] "+r"(w1), [w2] "+r"(w2), [f] "=r"(flags)
                   :
                   : "cc");
  sprintf(text, "%08x:%08x:%08x", (unsigned)w2, (unsigned)w1, (unsigned)w0);
  print_line("sub/sbb/sbb 80000000:00000000:00000000, 1", NONE, text, flags, ALL);
}

/* bsf and bsr leave their destination undefined for a zero source: only
 * ZF is shown for them. */
static void bit_scans(void) {
  static const uint32_t sources[] = {0, 0x00010100u};
  for (size_t k = 0; k < 2; ++k) {
    uint32_t forward = 0, reverse = 0, f_forward, f_reverse;
    __asm__ volatile("pushl %[f_in]\n\tpopfl\n\tbsfl %[s], %[d]\n\tpushfl\n\tpopl %[f]"
                     : [d] "+r"(forward), [f] "=&r"(f_forward)
                     : [s] "r"(sources[k]), [f_in] "r"(2u)
                     : "cc");
    __asm__ volatile("pushl %[f_in]\n\tpopfl\n\tbsrl %[s], %[d]\n\tpushfl\n\tpopl %[f]"
                     : [d] "+r"(reverse), [f] "=&r"(f_reverse)
                     : [s] "r"(sources[k]), [f_in] "r"(2u)
                     : "cc");
    char what[40], result[16];
    sprintf(what, "bsfl %08x", (unsigned)sources[k]);
    sprintf(result, sources[k] ? "%08x" : "(undefined)", (unsigned)forward);
    print_line(what, NONE, result, f_forward, ZF);
    sprintf(what, "bsrl %08x", (unsigned)sources[k]);
    sprintf(result, sources[k] ? "%08x" : "(undefined)", (unsigned)reverse);
    print_line(what, NONE, result, f_reverse, ZF);
  }
}

/* The decimal adjustments, each after the addition or subtraction it
 * follows in decimal arithmetic: 79 + 35 = 114, 35 - 47 = -12 (88 borrow
 * 1), and the unpacked 9 + 2 = 11. */
static void decimal_adjustments(void) {
  uint32_t ax = 0x79, flags;
  __asm__ volatile("addb $0x35, %%al\n\tdaa\n\tpushfl\n\tpopl %[f]"
                   : "+a"(ax), [f] "=r"(flags)
                   :
                   : "cc");
  print_word("addb al=79, 35; daa", NONE, ax, flags, CF | PF | AF | ZF | SF);
  ax = 0x35;
  __asm__ volatile("subb $0x47, %%al\n\tdas\n\tpushfl\n\tpopl %[f]"
                   : "+a"(ax), [f] "=r"(flags)
                   :
                   : "cc");
  print_word("subb al=35, 47; das", NONE, ax, flags, CF | PF | AF | ZF | SF);
  ax = 0x0109;
  __asm__ volatile("addb $2, %%al\n\taaa\n\tpushfl\n\tpopl %[f]"
                   : "+a"(ax), [f] "=r"(flags)
                   :
                   : "cc");
  print_word("addb ax=0109, 02; aaa", NONE, ax, flags, CF | AF);
}

/* cmpxchg8b once with a matching and once with a differing comparand;
 * only ZF is defined. The 64-bit word and edx:eax afterwards. */
static void compare_exchanges(void) {
  static const uint64_t comparands[] = {0x1122334455667788ull, 0x1122334455667789ull};
  for (size_t k = 0; k < 2; ++k) {
    uint64_t memory = 0x1122334455667788ull;
    uint32_t low = (uint32_t)comparands[k], high = (uint32_t)(comparands[k] >> 32), flags;
    __asm__ volatile("cmpxchg8b %[m]\n\tpushfl\n\tpopl %[f]"
                     : [m] "+m"(memory), "+a"(low), "+d"(high), [f] "=r"(flags)
                     : "b"(0xaabbccddu), "c"(0x99eeff00u)
                     : "cc");
    char what[48], result[40];
    sprintf(what, "cmpxchg8b 1122334455667788, %016llx", (unsigned long long)comparands[k]);
    sprintf(result, "%016llx %08x:%08x", (unsigned long long)memory, (unsigned)high, (unsigned)low);
    print_line(what, NONE, result, flags, ZF);
  }
}

int main(void) {
  TWO_OPERANDS("addl", 0xffffffff, 1, NONE, ALL);
  TWO_OPERANDS("addl", 0x7fffffff, 1, NONE, ALL);
  TWO_OPERANDS("addl", 0x0000000f, 1, NONE, ALL);
  TWO_OPERANDS("adcl", 0xffffffff, 0, CF, ALL);
  TWO_OPERANDS("adcl", 0xffffffff, 0, NONE, ALL);
  TWO_OPERANDS("adcl", 0x7fffffff, 0, CF, ALL);
  TWO_OPERANDS("adcl", 0xffffffff, 0xffffffff, CF, ALL);
  TWO_OPERANDS("subl", 0, 1, NONE, ALL);
  TWO_OPERANDS("subl", 0x80000000, 1, NONE, ALL);
  TWO_OPERANDS("sbbl", 0, 0, CF, ALL);
  TWO_OPERANDS("sbbl", 0, 0, NONE, ALL);
  TWO_OPERANDS("sbbl", 0, 0xffffffff, CF, ALL);
  TWO_OPERANDS("sbbl", 0x80000000, 0, CF, ALL);
  carry_chains();

  ONE_OPERAND("negl", 0, ALL, ALL);
  ONE_OPERAND("negl", 0x80000000, NONE, ALL);
  ONE_OPERAND("negl", 1, NONE, ALL);
  ONE_OPERAND("incl", 0x7fffffff, CF, ALL);
  ONE_OPERAND("incl", 0xffffffff, NONE, ALL);
  ONE_OPERAND("decl", 0x80000000, CF, ALL);
  ONE_OPERAND("decl", 0, NONE, ALL);

  TWO_OPERANDS("imull", 0x00010000, 0x00010000, NONE, CF | OF);
  TWO_OPERANDS("imull", 0x40000000, 2, NONE, CF | OF);
  TWO_OPERANDS("imull", 0xffffffff, 0xffffffff, ALL, CF | OF);
  wide_multiplies();

  static const uint32_t counts[] = {0, 1, 31, 32};
  for (size_t k = 0; k < 4; ++k) {
    const uint32_t c = counts[k];
    /* From all flags set and from none: a shift by 0 must keep either. */
    BY_COUNT("shll", 0x80000001, c, ALL, shift_defines(c));
    BY_COUNT("shrl", 0x80000001, c, NONE, shift_defines(c));
    BY_COUNT("sarl", 0x80000001, c, ALL, shift_defines(c));
    BY_COUNT("roll", 0x80000001, c, NONE, rotate_defines(c));
    BY_COUNT("rorl", 0x80000001, c, ALL, rotate_defines(c));
    BY_COUNT("rcll", 0x80000001, c, CF, rotate_defines(c));
    BY_COUNT("rcrl", 0x80000001, c, CF, rotate_defines(c));
  }

  /* bt and bts define CF alone; a register bit offset counts modulo 32. */
  TWO_OPERANDS("btl", 0x00000002, 1, NONE, CF);
  TWO_OPERANDS("btl", 0x00000002, 33, NONE, CF);
  TWO_OPERANDS("btl", 0x00000002, 0, ALL, CF);
  TWO_OPERANDS("btsl", 0x00000000, 31, NONE, CF);
  TWO_OPERANDS("btsl", 0x80000000, 31, NONE, CF);
  bit_scans();
  decimal_adjustments();
  compare_exchanges();
  return 0;
}
