#include "shuffle_reference.h"

#include <tmmintrin.h>

uint32_t shuffle_reference(int64_t rounds, uint32_t seed) {
  // A rotation by one byte: every round changes every byte.
  const __m128i rotate = _mm_setr_epi8(1, 2, 3, 4, 5, 6, 7, 8, 9, 10, 11, 12, 13, 14, 15, 0);
  __m128i a = _mm_set1_epi32(static_cast<int>(seed));
  __m128i b = _mm_set1_epi32(static_cast<int>(seed + 1));
  __m128i c = _mm_set1_epi32(static_cast<int>(seed + 2));
  __m128i d = _mm_set1_epi32(static_cast<int>(seed + 3));
  for (int64_t round = 0; round < rounds; ++round) {
    a = _mm_shuffle_epi8(a, rotate);
    b = _mm_shuffle_epi8(b, rotate);
    c = _mm_shuffle_epi8(c, rotate);
    d = _mm_shuffle_epi8(d, rotate);
    // The compiler would otherwise fold a whole number of rotations into
    // one shuffle.
    asm volatile("" : "+x"(a), "+x"(b), "+x"(c), "+x"(d));
  }
  const __m128i all = _mm_xor_si128(_mm_xor_si128(a, b), _mm_xor_si128(c, d));
  return static_cast<uint32_t>(_mm_cvtsi128_si32(all));
}
