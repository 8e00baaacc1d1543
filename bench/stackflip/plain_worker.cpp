/*
 * Takes the permutations from `start` up to but not including `end`, counts the prefix reversals
 * each needs to bring 0 to the front, and gathers the largest count and an alternating sum in the
 * record.
 */
#include "plain_worker.h"

namespace {

// Splits the index into factorial digits, each rotating a prefix left: for n = 3, index 3 gives
// digits 1 and 1, so 012 becomes 120, then 210.
void plain_seek(worker_state* state, int32_t index) {
  int32_t p[max_length] = {};
  int32_t q[max_length] = {};
  for (int32_t j = 0; j < state->n; ++j)
    p[j] = j;
  for (int32_t k = state->n - 1; k >= 1; --k) {
    const int32_t d = index / state->factorials[k];
    index %= state->factorials[k];
    state->count[k] = d;
    for (int32_t j = 0; j <= k; ++j)
      q[j] = p[j];
    for (int32_t j = 0; j <= k; ++j)
      p[j] = q[(j + d) % (k + 1)];
  }
  for (int32_t j = 0; j < state->n; ++j)
    state->perm[j] = p[j];
}

void plain_rotate(int32_t* array, int32_t last) {
  const int32_t first = array[0];
  for (int32_t i = 0; i < last; ++i)
    array[i] = array[i + 1];
  array[last] = first;
}

void plain_reverse(int32_t* array, int32_t last) {
  for (int32_t i = 0, j = last; i < j; ++i, --j) {
    const int32_t t = array[i];
    array[i] = array[j];
    array[j] = t;
  }
}

// Works like an odometer: when count[k] passes k it resets and the next longer prefix rotates. For
// n = 3 the order is 012, 102, 120, 210, 201, 021.
void plain_step(worker_state* state) {
  const int32_t first = state->perm[0];
  state->perm[0] = state->perm[1];
  state->perm[1] = first;
  if (++state->count[1] <= 1) return;
  int32_t k = 1;
  do {
    state->count[k] = 0;
    ++k;
    plain_rotate(state->perm, k);
  } while (++state->count[k] > k);
}

int32_t plain_flips(const worker_state* state) {
  int32_t f = state->perm[0];
  if (f == 0) return 0;
  int32_t s[max_length];
  for (int32_t i = 0; i < state->n; ++i)
    s[i] = state->perm[i];
  int32_t flips = 0;
  do {
    plain_reverse(s, f);
    ++flips;
    f = s[0];
  } while (f != 0);
  return flips;
}

}  // namespace

void plain_task_body(worker_record* record) {
  worker_state* state = &record->state;
  plain_seek(state, state->start);
  for (int32_t x = state->start; x < state->end; ++x) {
    const int32_t flips = plain_flips(state);
    if (flips > state->max_flips) state->max_flips = flips;
    state->checksum += (x & 1) ? -flips : flips;
    // No step follows the last index: after the final permutation of all n!, the carry would run
    // to k = n, beyond the permutation.
    if (x + 1 < state->end) plain_step(state);
  }
}
