#include "worker.h"

#include <tmmintrin.h>

int32_t max(int32_t a, int32_t b) { return a > b ? a : b; }

int32_t min(int32_t a, int32_t b) { return a < b ? a : b; }

int32_t *copy(int32_t *destination, const int32_t *source, int32_t count) {
  for (int32_t i = 0; i < count; ++i) destination[i] = source[i];
  return destination + count;
}

void rotate(int32_t *array, int32_t last) {
  const int32_t first = array[0];
  for (int32_t i = 0; i < last; ++i) array[i] = array[i + 1];
  array[last] = first;
}

void reverse(int32_t *array, int32_t last) {
  for (int32_t i = 0, j = last; i < j; ++i, --j) {
    const int32_t t = array[i];
    array[i] = array[j];
    array[j] = t;
  }
}

void first_permutation(worker_state *state, int32_t index) {
  int32_t p[max_length] = {};
  int32_t q[max_length] = {};
  const int32_t n = state->n;
  for (int32_t j = 0; j < n; ++j) p[j] = j;
  for (int32_t k = n - 1; k >= 1; --k) {
    const int32_t d = index / state->factorials[k];
    index = index % state->factorials[k];
    state->count[k] = d;
    copy(q, p, k + 1);
    for (int32_t j = 0; j <= k; ++j) p[j] = q[(j + d) % (k + 1)];
  }
  copy(state->perm, p, n);
}

void next_permutation(worker_state *state) {
  int32_t *perm = state->perm;
  int32_t *count = state->count;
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

// The worker's loop keeps the permutation and the flip count's copy of it in
// registers: four elements per 128-bit register, at most three registers.
// A reversal or a rotation of a leading run is then one fixed rearrangement
// of the twelve positions, done with a byte shuffle per pair of registers
// and taken from a table, instead of a loop whose length the branch
// predictor cannot know. Each element is held multiplied by 16, the size of
// one selector, so the element that comes to the front is at once the byte
// offset of its row in a table, with no arithmetic between a flip and the
// load of the next flip's selectors.
namespace {

constexpr int32_t lanes_per_register = 4;
constexpr int32_t max_registers = max_length / lanes_per_register;
constexpr int element_shift = 4;
constexpr int32_t element_scale = 1 << element_shift;  // = sizeof(__m128i)

// Output position i of a rearrangement takes the element at source(last, i).
constexpr int32_t reversal_source(int32_t last, int32_t i) { return i <= last ? last - i : i; }
constexpr int32_t rotation_source(int32_t last, int32_t i) {
  return i < last ? i + 1 : i == last ? 0 : i;
}

// selector[out][in][last] shuffles input register `in` into its share of
// output register `out` for the rearrangement with that last position;
// selector bytes of 0x80 give zero, so the shares of the inputs are or-ed.
// Rows are 16 bytes apart, so a scaled element indexes them directly.
struct rearrangement_table {
  alignas(16) uint8_t selector[max_registers][max_registers][max_length][16];
};

constexpr rearrangement_table make_table(int32_t (*source)(int32_t, int32_t)) {
  rearrangement_table table{};
  for (int32_t last = 0; last < max_length; ++last)
    for (int32_t out = 0; out < max_registers; ++out)
      for (int32_t in = 0; in < max_registers; ++in)
        for (int32_t lane = 0; lane < lanes_per_register; ++lane) {
          const int32_t from = source(last, lanes_per_register * out + lane);
          for (int32_t byte = 0; byte < 4; ++byte)
            table.selector[out][in][last][4 * lane + byte] =
                from / lanes_per_register == in
                    ? static_cast<uint8_t>(4 * (from % lanes_per_register) + byte)
                    : 0x80;
        }
  return table;
}

constexpr rearrangement_table reversals = make_table(reversal_source);
constexpr rearrangement_table rotations = make_table(rotation_source);

// The leading `registers` quarters of a 12-element array, elements scaled.
template <int registers>
struct register_array {
  __m128i r[registers];

  // row_offset: the last position times element_scale.
  void rearrange(const rearrangement_table &table, int32_t row_offset) {
    const uint8_t *base = &table.selector[0][0][0][0] + row_offset;
    __m128i out[registers];
#pragma GCC unroll 3
    for (int o = 0; o < registers; ++o) {
      out[o] = _mm_setzero_si128();
#pragma GCC unroll 3
      for (int i = 0; i < registers; ++i) {
        const __m128i select = _mm_load_si128(
            reinterpret_cast<const __m128i *>(base + sizeof table.selector[0][0] * (o * max_registers + i)));
        out[o] = _mm_or_si128(out[o], _mm_shuffle_epi8(r[i], select));
      }
    }
#pragma GCC unroll 3
    for (int o = 0; o < registers; ++o) r[o] = out[o];
  }

  int32_t scaled_first() const { return _mm_cvtsi128_si32(r[0]); }

  void swap_first_two() { r[0] = _mm_shuffle_epi32(r[0], _MM_SHUFFLE(3, 2, 0, 1)); }

  // Positions n ... 11 of the array are neither read nor written.
  void load(const int32_t *array, int32_t n) {
    int32_t padded[max_length] = {};
    copy(padded, array, n);
#pragma GCC unroll 3
    for (int i = 0; i < registers; ++i)
      r[i] = _mm_slli_epi32(
          _mm_loadu_si128(reinterpret_cast<const __m128i *>(padded + lanes_per_register * i)), element_shift);
  }

  void store(int32_t *array, int32_t n) const {
    int32_t padded[max_length];
#pragma GCC unroll 3
    for (int i = 0; i < registers; ++i)
      _mm_storeu_si128(reinterpret_cast<__m128i *>(padded + lanes_per_register * i),
                       _mm_srli_epi32(r[i], element_shift));
    copy(array, padded, n);
  }
};

// The range of a state whose n needs `registers` registers; leaves perm and
// count at the range's last index.
template <int registers>
void run_range(worker_state *state) {
  const int32_t n = state->n;
  const int32_t end = state->end;
  int32_t *count = state->count;
  register_array<registers> perm;
  perm.load(state->perm, n);
  int32_t max_flips = state->max_flips;
  int32_t checksum = state->checksum;
  for (int32_t x = state->start; x < end; ++x) {
    int32_t f = perm.scaled_first();
    int32_t flips = 0;
    if (f != 0) {
      register_array<registers> s = perm;
      do {
        s.rearrange(reversals, f);
        ++flips;
        f = s.scaled_first();
      } while (f != 0);
    }
    max_flips = max(max_flips, flips);
    checksum += (x & 1) ? -flips : flips;
    state->max_flips = max_flips;
    state->checksum = checksum;
    if (x + 1 < end) {
      perm.swap_first_two();
      if (++count[1] > 1) {
        int32_t k = 1;
        do {
          count[k] = 0;
          ++k;
          perm.rearrange(rotations, k * element_scale);
        } while (++count[k] > k);
      }
    }
  }
  perm.store(state->perm, n);
}

}  // namespace

void *task_body(void *record) {
  worker_state *state = &static_cast<worker_record *>(record)->state;
  first_permutation(state, state->start);
  if (state->start >= state->end) return nullptr;
  if (state->n <= lanes_per_register)
    run_range<1>(state);
  else if (state->n <= 2 * lanes_per_register)
    run_range<2>(state);
  else
    run_range<3>(state);
  return nullptr;
}
