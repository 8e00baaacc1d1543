#include "worker.h"

#include <tmmintrin.h>

int32_t max(int32_t a, int32_t b) {
  return a > b ? a : b;
}

int32_t min(int32_t a, int32_t b) {
  return a < b ? a : b;
}

int32_t* copy(int32_t* destination, const int32_t* source, int32_t count) {
  for (int32_t i = 0; i < count; ++i)
    destination[i] = source[i];
  return destination + count;
}

void rotate(int32_t* array, int32_t last) {
  const int32_t first = array[0];
  for (int32_t i = 0; i < last; ++i)
    array[i] = array[i + 1];
  array[last] = first;
}

void reverse(int32_t* array, int32_t last) {
  for (int32_t i = 0, j = last; i < j; ++i, --j) {
    const int32_t t = array[i];
    array[i] = array[j];
    array[j] = t;
  }
}

void first_permutation(worker_state* state, int32_t index) {
  int32_t p[max_length] = {};
  int32_t q[max_length] = {};
  const int32_t n = state->n;
  for (int32_t j = 0; j < n; ++j)
    p[j] = j;
  for (int32_t k = n - 1; k >= 1; --k) {
    const int32_t d = index / state->factorials[k];
    index = index % state->factorials[k];
    state->count[k] = d;
    copy(q, p, k + 1);
    for (int32_t j = 0; j <= k; ++j)
      p[j] = q[(j + d) % (k + 1)];
  }
  copy(state->perm, p, n);
}

void next_permutation(worker_state* state) {
  int32_t* perm = state->perm;
  int32_t* count = state->count;
  const int32_t first = perm[0];
  perm[0] = perm[1];
  perm[1] = first;
  if (++count[1] <= 1) return;
  int32_t k = 1;
  do {
    count[k] = 0;
    ++k;
    rotate(perm, k);
  } while (++count[k] > k);
}

// The worker's loop keeps a permutation as sixteen bytes in one register:
// byte i holds the element at position i, and every position from n on
// holds its own index, so that a rearrangement of a leading run is one byte
// shuffle whose selector is the identity past the run.
//
// Indices are walked in aligned blocks of 4! = 24 (3! = 6 for n = 3): inside
// a block only positions 0 ... 3 change, the permutation at block offset r
// being the block's first permutation with those four positions rearranged
// by one of 24 fixed selectors. The factorial digits from position 4 on
// change, and are touched in the record, once per block; the digits below
// follow from r.
//
// The permutations of a block are independent, so several are flipped in
// lockstep: a permutation whose first element is 0 is left as it is by a
// further flip, so the group runs until all of its members are done, and
// the loop's unpredictable exit is taken once per group instead of once per
// permutation.
namespace {

constexpr int32_t block_length = 24;       // 4!
constexpr int32_t short_block_length = 6;  // 3!, the whole range for n = 3
constexpr int32_t block_positions = 4;     // positions that change inside a block
// Two members fill the eight vector registers of i386: each keeps its
// permutation and its first element, beside the counts and a selector.
constexpr int group_size = 2;
// The counts come back in the low four bytes of one register.
static_assert(group_size <= 4);

struct byte_rows_24 {
  alignas(16) uint8_t row[block_length][16];
};
struct byte_rows_12 {
  alignas(16) uint8_t row[max_length][16];
};
struct byte_row {
  alignas(16) uint8_t byte[16];
};

// Digit k (1 ... 3) of block offset r.
constexpr int32_t offset_digit(int32_t r, int32_t k) {
  return k == 1 ? r % 2 : k == 2 ? r / 2 % 3 : r / 6;
}

// arrangements.row[r][i]: the position of the block's first permutation
// whose element stands at position i at block offset r. It is the counting
// order's rotations by the digits of r, applied to the positions.
constexpr byte_rows_24 make_arrangements() {
  byte_rows_24 t{};
  for (int32_t r = 0; r < block_length; ++r) {
    uint8_t p[16] = {};
    for (int i = 0; i < 16; ++i)
      p[i] = static_cast<uint8_t>(i);
    for (int32_t k = block_positions - 1; k >= 1; --k) {
      uint8_t q[16] = {};
      for (int i = 0; i < 16; ++i)
        q[i] = p[i];
      const int32_t d = offset_digit(r, k);
      for (int32_t j = 0; j <= k; ++j)
        p[j] = q[(j + d) % (k + 1)];
    }
    for (int i = 0; i < 16; ++i)
      t.row[r][i] = p[i];
  }
  return t;
}
constexpr byte_rows_24 arrangements = make_arrangements();

// The inverse selectors: from the permutation at block offset r back to the
// block's first one.
constexpr byte_rows_24 make_inverse_arrangements() {
  byte_rows_24 t{};
  for (int32_t r = 0; r < block_length; ++r)
    for (int i = 0; i < 16; ++i)
      t.row[r][arrangements.row[r][i]] = static_cast<uint8_t>(i);
  return t;
}
constexpr byte_rows_24 inverse_arrangements = make_inverse_arrangements();

// rotations.row[k]: the leading k + 1 positions rotated left by one place.
constexpr byte_rows_12 make_rotations() {
  byte_rows_12 t{};
  for (int32_t k = 0; k < max_length; ++k)
    for (int32_t i = 0; i < 16; ++i)
      t.row[k][i] = static_cast<uint8_t>(i < k ? i + 1 : i == k ? 0 : i);
  return t;
}
constexpr byte_rows_12 rotations = make_rotations();

constexpr byte_row make_identity(uint8_t high_bits) {
  byte_row t{};
  for (int i = 0; i < 16; ++i)
    t.byte[i] = static_cast<uint8_t>(high_bits | i);
  return t;
}
constexpr byte_row positions = make_identity(0);
// The reversal selector of the run 0 ... f is the smaller (unsigned) of
// f - i and this row: f - i for i <= f, and for i > f, where f - i wraps
// to 241 or more, i with bits that the shuffle ignores.
constexpr byte_row beyond_run = make_identity(0x70);

// units.row[j]: 1 in byte j; a group member's flip is counted in byte j.
constexpr byte_rows_12 make_units() {
  byte_rows_12 t{};
  for (int32_t j = 0; j < max_length; ++j)
    t.row[j][j] = 1;
  return t;
}
constexpr byte_rows_12 units = make_units();

inline __m128i row(const uint8_t (&bytes)[16]) {
  return _mm_load_si128(reinterpret_cast<const __m128i*>(bytes));
}

// The flip counts of a group, member j in byte j. Each member's register
// b holds its first element in every byte: it is the selector that
// fetches, from the permutation before a flip, the element that comes
// first after it, and the reversal selector is computed from it.
__attribute__((always_inline)) inline uint32_t group_flips(const __m128i (&members)[group_size]) {
  const __m128i zero = _mm_setzero_si128();
  const __m128i run_positions = row(positions.byte);
  const __m128i past_run = row(beyond_run.byte);
  __m128i s[group_size], b[group_size];
  for (int j = 0; j < group_size; ++j) {
    s[j] = members[j];
    b[j] = _mm_shuffle_epi8(s[j], zero);
  }
  __m128i counts = zero;
  for (;;) {
    __m128i any = b[0];
    for (int j = 1; j < group_size; ++j)
      any = _mm_or_si128(any, b[j]);
    if (_mm_cvtsi128_si32(any) == 0) break;
    for (int j = 0; j < group_size; ++j) {
      counts = _mm_add_epi8(counts, _mm_min_epu8(b[j], row(units.row[j])));
      const __m128i reversal = _mm_min_epu8(_mm_sub_epi8(b[j], run_positions), past_run);
      const __m128i next_first = _mm_shuffle_epi8(s[j], b[j]);
      s[j] = _mm_shuffle_epi8(s[j], reversal);
      b[j] = next_first;
    }
  }
  return static_cast<uint32_t>(_mm_cvtsi128_si32(counts));
}

}  // namespace

void* task_body(void* record) {
  worker_state* state = &static_cast<worker_record*>(record)->state;
  first_permutation(state, state->start);
  const int32_t start = state->start;
  const int32_t end = state->end;
  if (start >= end) return nullptr;
  const int32_t n = state->n;
  const int32_t block = n < block_positions ? short_block_length : block_length;
  int32_t* count = state->count;

  // The permutation at start, positions n ... 15 holding their own index,
  // then the first permutation of its block.
  alignas(16) uint8_t bytes[16];
  for (int32_t i = 0; i < 16; ++i)
    bytes[i] = static_cast<uint8_t>(i);
  for (int32_t i = 0; i < n; ++i)
    bytes[i] = static_cast<uint8_t>(state->perm[i]);
  int32_t offset = start % block;
  __m128i first = _mm_shuffle_epi8(row(bytes), row(inverse_arrangements.row[offset]));

  int32_t max_flips = state->max_flips;
  int32_t checksum = state->checksum;
  int32_t x = start;
  int32_t last_offset;
  for (;;) {
    // Block offsets offset ... stop - 1 are in the range. The block starts
    // at an even index, so an index's parity is its offset's.
    const int32_t stop = min(block, offset + (end - x));
    for (int32_t r = offset; r < stop; r += group_size) {
      __m128i members[group_size];
      for (int j = 0; j < group_size; ++j)
        members[j] = r + j < stop ? _mm_shuffle_epi8(first, row(arrangements.row[r + j]))
                                  : _mm_setzero_si128();  // first element 0: no flip
      const uint32_t flips = group_flips(members);
      const int32_t members_in_range = min(group_size, stop - r);
      for (int j = 0; j < members_in_range; ++j) {
        const int32_t f = static_cast<int32_t>(flips >> (8 * j) & 0xff);
        max_flips = max(max_flips, f);
        checksum += ((r + j) & 1) ? -f : f;
        state->max_flips = max_flips;
        state->checksum = checksum;
      }
    }
    x += stop - offset;
    last_offset = stop - 1;
    if (x >= end) break;
    // The step into the next block: the carry out of position 3 rotates
    // the leading five positions, and so on up the digits.
    int32_t k = block_positions;
    first = _mm_shuffle_epi8(first, row(rotations.row[k]));
    while (++count[k] > k) {
      count[k] = 0;
      ++k;
      first = _mm_shuffle_epi8(first, row(rotations.row[k]));
    }
    offset = 0;
  }

  // perm and count as the ordinary step would have left them at the last
  // index; positions n ... 11 are not written.
  _mm_store_si128(reinterpret_cast<__m128i*>(bytes),
                  _mm_shuffle_epi8(first, row(arrangements.row[last_offset])));
  for (int32_t i = 0; i < n; ++i)
    state->perm[i] = bytes[i];
  for (int32_t k = 1; k < block_positions && k < n; ++k)
    count[k] = offset_digit(last_offset, k);
  return nullptr;
}
