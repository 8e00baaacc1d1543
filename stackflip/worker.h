// The permutation worker: one record per thread, the seek, the step, the
// flip count and the small array routines they are built from.
#pragma once

#include <pthread.h>
#include <stddef.h>
#include <stdint.h>

extern "C" {

// Longest permutation the worker handles; every array it uses has this size.
enum { max_length = 12 };

struct worker_state {
  int32_t perm[max_length];   // current permutation, positions 0 ... n-1
  int32_t count[max_length];  // factorial-system digits, positions 1 ... n-1
  const int32_t* factorials;  // main's table, k! at entry k; read only
  int32_t n;
  int32_t start;      // first index of the range
  int32_t end;        // end of the range, exclusive
  int32_t max_flips;  // result
  int32_t checksum;   // result: + flips at even, - flips at odd indices
};

struct worker_record {
  pthread_t thread;          // owned by the threads library and main
  unsigned char spacer[60];  // keeps neighbouring states 64 bytes apart
  worker_state state;
};

// Thread start routine; the argument is a worker_record.
void* task_body(void* record);
// Sets perm and count to the permutation with the given index (0 ... n!).
void first_permutation(worker_state* state, int32_t index);
// Steps perm and count from index x to x + 1 (x below n! - 1).
void next_permutation(worker_state* state);

int32_t max(int32_t a, int32_t b);
int32_t min(int32_t a, int32_t b);
// Copies count elements front to back; returns destination + count.
int32_t* copy(int32_t* destination, const int32_t* source, int32_t count);
// Rotates elements 0 ... last left by one place.
void rotate(int32_t* array, int32_t last);
// Reverses elements 0 ... last in place.
void reverse(int32_t* array, int32_t last);
}

// The thread handle and the spacer together take 64 bytes, so that the
// states of neighbouring records never share a 64-byte cache line.
static_assert(sizeof(pthread_t) == 4);
static_assert(offsetof(worker_record, state) == 64);
static_assert(offsetof(worker_state, count) == 48);
static_assert(offsetof(worker_state, factorials) == 96);
static_assert(offsetof(worker_state, n) == 100);
static_assert(offsetof(worker_state, checksum) == 116);
static_assert(sizeof(worker_state) == 120);
