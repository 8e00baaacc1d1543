/* machine-fp-control: the floating-point control state a program starts
 * with, and results that depend on it: SSE's MXCSR (a subnormal product,
 * flush-to-zero, denormals-are-zero, the four rounding modes) and the x87
 * control word (a division at each precision, the four rounding modes).
 * Every value is printed as a bit pattern or an integer, never through the
 * library's own floating-point formatting, and each control value as read
 * back after setting it. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

/* MXCSR's control bits; its low six bits are sticky exception flags,
 * which the lines after the first leave out. */
enum {
  mxcsr_default = 0x1f80,
  mxcsr_flush_to_zero = 0x8000,
  mxcsr_denormals_are_zero = 0x0040,
  mxcsr_rounding_shift = 13,
  mxcsr_exception_flags = 0x003f,
};
/* The x87 control word: every exception masked, then precision and
 * rounding control. */
enum {
  x87_default = 0x037f,
  x87_exceptions_masked = 0x007f,
  x87_precision_shift = 8,
  x87_rounding_shift = 10,
};

static const char* const rounding_names[] = {"nearest", "down", "up", "toward-zero"};
static const struct {
  unsigned control;
  const char* name;
} precisions[] = {{0, "single"}, {2, "double"}, {3, "extended"}};

static uint64_t bits_of(double value) {
  uint64_t bits;
  memcpy(&bits, &value, sizeof bits);
  return bits;
}

static double from_bits(uint64_t bits) {
  double value;
  memcpy(&value, &bits, sizeof value);
  return value;
}

static uint32_t read_mxcsr(void) {
  uint32_t value;
  __asm__ volatile("stmxcsr %0" : "=m"(value));
  return value;
}

static void write_mxcsr(uint32_t value) {
  __asm__ volatile("ldmxcsr %0" : : "m"(value));
}

static uint16_t read_x87_control(void) {
  uint16_t value;
  __asm__ volatile("fnstcw %0" : "=m"(value));
  return value;
}

static void write_x87_control(uint16_t value) {
  __asm__ volatile("fldcw %0" : : "m"(value));
}

static uint64_t sse_multiply(uint64_t a, double b) {
  double x = from_bits(a);
  __asm__ volatile("mulsd %1, %0" : "+x"(x) : "x"(b));
  return bits_of(x);
}

static uint64_t sse_divide(double a, double b) {
  __asm__ volatile("divsd %1, %0" : "+x"(a) : "x"(b));
  return bits_of(a);
}

static int32_t sse_convert(double a) {
  int32_t result;
  __asm__ volatile("cvtsd2si %1, %0" : "=r"(result) : "x"(a));
  return result;
}

/* a / b on the x87 stack, as the 80-bit register holds it: sign and
 * exponent, then the 64-bit significand. */
static void x87_divide(double a, double b, char text[24]) {
  uint8_t raw[10];
  __asm__ volatile("fldl %1\n\tfdivl %2\n\tfstpt %0" : "=m"(raw) : "m"(a), "m"(b));
  uint64_t significand;
  uint16_t sign_exponent;
  memcpy(&significand, raw, 8);
  memcpy(&sign_exponent, raw + 8, 2);
  sprintf(text, "%04x %016llx", sign_exponent, (unsigned long long)significand);
}

static int32_t x87_convert(double a) {
  int32_t result;
  __asm__ volatile("fldl %1\n\tfistpl %0" : "=m"(result) : "m"(a));
  return result;
}

/* The smallest normal double, half of it (subnormal), and 2. */
static const uint64_t smallest_normal = 0x0010000000000000ull;
static const uint64_t half_smallest_normal = 0x0008000000000000ull;

static void subnormals(const char* what, uint32_t control) {
  write_mxcsr(control);
  const uint32_t read_back = read_mxcsr() & ~mxcsr_exception_flags;
  const uint64_t product = sse_multiply(smallest_normal, 0.5);
  const uint64_t from_subnormal = sse_multiply(half_smallest_normal, 2.0);
  write_mxcsr(mxcsr_default);
  printf("sse %-19s mxcsr %04x: %016llx * 0.5 = %016llx, %016llx * 2 = %016llx\n", what,
         (unsigned)read_back, (unsigned long long)smallest_normal, (unsigned long long)product,
         (unsigned long long)half_smallest_normal, (unsigned long long)from_subnormal);
}

int main(void) {
  printf("mxcsr at start %04x\n", (unsigned)read_mxcsr());
  printf("x87 control word at start %04x\n", (unsigned)read_x87_control());

  subnormals("default", mxcsr_default);
  subnormals("flush-to-zero", mxcsr_default | mxcsr_flush_to_zero);
  subnormals("denormals-are-zero", mxcsr_default | mxcsr_denormals_are_zero);

  for (unsigned mode = 0; mode < 4; ++mode) {
    write_mxcsr(mxcsr_default | mode << mxcsr_rounding_shift);
    const uint32_t read_back = read_mxcsr() & ~mxcsr_exception_flags;
    const uint64_t third = sse_divide(1.0, 3.0), minus_third = sse_divide(-1.0, 3.0);
    const int32_t c1 = sse_convert(1.5), c2 = sse_convert(2.5), c3 = sse_convert(-2.5);
    write_mxcsr(mxcsr_default);
    printf(
        "sse rounding %-11s mxcsr %04x: 1/3 = %016llx, -1/3 = %016llx, 1.5 2.5 -2.5 -> %d %d %d\n",
        rounding_names[mode], (unsigned)read_back, (unsigned long long)third,
        (unsigned long long)minus_third, c1, c2, c3);
  }

  for (size_t k = 0; k < sizeof precisions / sizeof precisions[0]; ++k) {
    write_x87_control(x87_exceptions_masked | precisions[k].control << x87_precision_shift);
    const uint16_t read_back = read_x87_control();
    char third[24], two_thirds[24];
    x87_divide(1.0, 3.0, third);
    x87_divide(2.0, 3.0, two_thirds);
    write_x87_control(x87_default);
    printf("x87 precision %-8s control %04x: 1/3 = %s, 2/3 = %s\n", precisions[k].name,
           (unsigned)read_back, third, two_thirds);
  }

  for (unsigned mode = 0; mode < 4; ++mode) {
    write_x87_control(x87_default | mode << x87_rounding_shift);
    const uint16_t read_back = read_x87_control();
    char third[24], minus_third[24];
    x87_divide(1.0, 3.0, third);
    x87_divide(-1.0, 3.0, minus_third);
    const int32_t c1 = x87_convert(1.5), c2 = x87_convert(2.5), c3 = x87_convert(-2.5);
    write_x87_control(x87_default);
    printf("x87 rounding %-11s control %04x: 1/3 = %s, -1/3 = %s, 1.5 2.5 -2.5 -> %d %d %d\n",
           rounding_names[mode], (unsigned)read_back, third, minus_third, c1, c2, c3);
  }
  return 0;
}
