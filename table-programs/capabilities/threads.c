/* capability-threads: starts one thread and joins it through the C
 * library, as the table's programs start theirs, and prints "threads" when
 * the thread ran and its result came back. Else the call that failed and
 * its error on standard error, status 1. */
#include <pthread.h>
#include <stdio.h>
#include <string.h>

static void* answer(void* argument) {
  return (char*)argument + 1;
}

static int fail(const char* call, int error) {
  fprintf(stderr, "%s: %s\n", call, strerror(error));
  return 1;
}

int main(void) {
  static char word[2];
  pthread_t thread;
  int error = pthread_create(&thread, NULL, answer, word);
  if (error != 0) return fail("pthread_create", error);
  void* result = NULL;
  error = pthread_join(thread, &result);
  if (error != 0) return fail("pthread_join", error);
  if (result != word + 1) {
    fputs("pthread_join: the thread's result did not come back\n", stderr);
    return 1;
  }
  puts("threads");
  return 0;
}
