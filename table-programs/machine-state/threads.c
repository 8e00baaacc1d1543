/* machine-threads: four threads, each with its own thread-local words,
 * which every thread writes before any of them reads; then, one thread at
 * a time in creation order, each prints whether pthread_self() is the
 * handle it was created with, its words, and checks of the thread
 * segment (%gs) that hold whatever its addresses are. */
#include <pthread.h>
#include <stdint.h>
#include <stdio.h>
#include <string.h>

enum { thread_count = 4 };

/* One word with no initial value (zero), one with an initial value that
 * every thread's copy must start from. */
static __thread uint32_t own_word;
static __thread uint32_t seeded_word = 0x5eed0000u;

/* Words of the thread segment: the thread pointer at 0 (the segment's own
 * address), and the words the C library's threads copy from the thread
 * that created them, among them the stack guard at 0x14 that compiled
 * code checks and the pointer guard at 0x18. */
static uint32_t segment_word(unsigned offset) {
  uint32_t value;
  __asm__ volatile("movl %%gs:(%1), %0" : "=r"(value) : "r"(offset));
  return value;
}
static const unsigned copied_words[] = {0x0c, 0x10, 0x14, 0x18};
enum { copied_count = sizeof copied_words / sizeof copied_words[0] };

/* What main saw in its own segment, before and after starting the threads. */
static uint32_t main_words[copied_count];
static uintptr_t main_own_word_offset;

static uintptr_t own_word_offset(void) {
  return (uintptr_t)&own_word - segment_word(0);
}

struct worker {
  pthread_t handle;
  uint32_t index;
};
static struct worker workers[thread_count];

static pthread_barrier_t all_written;
static pthread_mutex_t turn_lock = PTHREAD_MUTEX_INITIALIZER;
static pthread_cond_t turn_changed = PTHREAD_COND_INITIALIZER;
static uint32_t turn;

static const char* yes_no(int fact) {
  return fact ? "yes" : "no";
}

static void* run_worker(void* argument) {
  const struct worker* self = argument;
  const uint32_t k = self->index;
  const uint32_t own_at_start = own_word, seeded_at_start = seeded_word;
  own_word = 0x7100u + k;
  seeded_word += k + 1;
  /* Every thread has written its words, and main has every handle. */
  pthread_barrier_wait(&all_written);

  pthread_mutex_lock(&turn_lock);
  while (turn != k)
    pthread_cond_wait(&turn_changed, &turn_lock);
  printf("thread %u: pthread_self() is its handle: %s\n", (unsigned)k,
         yes_no(pthread_equal(pthread_self(), self->handle)));
  printf("thread %u: words at start %08x %08x, now %08x %08x\n", (unsigned)k,
         (unsigned)own_at_start, (unsigned)seeded_at_start, (unsigned)own_word,
         (unsigned)seeded_word);
  printf("thread %u: %%gs:0 is its handle: %s; its word at main's offset from %%gs:0: %s\n",
         (unsigned)k, yes_no(segment_word(0) == (uint32_t)(uintptr_t)pthread_self()),
         yes_no(own_word_offset() == main_own_word_offset));
  printf("thread %u: %%gs:", (unsigned)k);
  for (int w = 0; w < copied_count; ++w)
    printf("%s0x%02x", w ? "," : "", copied_words[w]);
  printf(" as main's:");
  for (int w = 0; w < copied_count; ++w)
    printf(" %s", yes_no(segment_word(copied_words[w]) == main_words[w]));
  printf("\n");
  ++turn;
  pthread_cond_broadcast(&turn_changed);
  pthread_mutex_unlock(&turn_lock);
  return &workers[k].index;
}

int main(void) {
  own_word = 0x7000u;
  main_own_word_offset = own_word_offset();
  uint32_t at_start[copied_count];
  for (int w = 0; w < copied_count; ++w)
    at_start[w] = segment_word(copied_words[w]);

  pthread_barrier_init(&all_written, NULL, thread_count + 1);
  for (uint32_t k = 0; k < thread_count; ++k) {
    workers[k].index = k;
    const int error = pthread_create(&workers[k].handle, NULL, run_worker, &workers[k]);
    if (error != 0) {
      /* The threads already started wait at the barrier: exiting ends them. */
      fprintf(stderr, "pthread_create of thread %u: %s\n", (unsigned)k, strerror(error));
      return 1;
    }
  }
  /* The stack guard and the pointer guard never change; a word the library
   * sets when the first thread starts is main's from then on. */
  for (int w = 0; w < copied_count; ++w)
    main_words[w] = segment_word(copied_words[w]);
  pthread_barrier_wait(&all_written);

  int joined = 1;
  for (uint32_t k = 0; k < thread_count; ++k) {
    void* result = NULL;
    joined = pthread_join(workers[k].handle, &result) == 0 && result == &workers[k].index && joined;
  }
  printf("main: joined every thread, each returned its own record: %s\n", yes_no(joined));
  printf("main: its words now %08x %08x\n", (unsigned)own_word, (unsigned)seeded_word);
  printf("main: %%gs:0x14,0x18 as at start: %s %s\n", yes_no(at_start[2] == main_words[2]),
         yes_no(at_start[3] == main_words[3]));
  return 0;
}
