// Preloaded into stackflip by its tests: stands in for the processor-count
// query and the thread calls, fails them on request and logs each thread's
// range and each join. Set through the environment:
//   STACKFLIP_TEST_ONLINE=N|fail   what the processor count query reports
//   STACKFLIP_TEST_CREATE_FAIL=K:E  creation number K (from 0) returns E
//   STACKFLIP_TEST_JOIN_FAIL=K:E    join number K returns E
//   STACKFLIP_TEST_LOG=FILE         appends "create START END" and "join K"
#include <dlfcn.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "worker.h"

namespace {

constexpr int most_threads = 64;
pthread_t created[most_threads];
int creations = 0;
int joins = 0;

void log_line(const char* text) {
  const char* path = getenv("STACKFLIP_TEST_LOG");
  if (!path) return;
  const int fd = open(path, O_WRONLY | O_APPEND | O_CREAT, 0644);
  if (fd < 0) return;
  // One write per line, so lines never interleave; a lost line shows as a
  // difference in the test that reads the log.
  const ssize_t written = write(fd, text, strlen(text));
  static_cast<void>(written);
  close(fd);
}

// The error number to fail call number `call` with, or 0.
int planned_failure(const char* variable, int call) {
  const char* plan = getenv(variable);
  int which = 0, error = 0;
  if (plan && sscanf(plan, "%d:%d", &which, &error) == 2 && which == call) return error;
  return 0;
}

template <typename function>
function next_definition(const char* name) {
  return reinterpret_cast<function>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" {

long sysconf(int name) {
  const char* online = getenv("STACKFLIP_TEST_ONLINE");
  if (name != _SC_NPROCESSORS_ONLN || !online)
    return next_definition<long (*)(int)>("sysconf")(name);
  if (online[0] == 'f') {
    errno = EINVAL;
    return -1;
  }
  return atol(online);
}

int pthread_create(pthread_t* thread, const pthread_attr_t* attributes, void* (*start)(void*),
                   void* argument) {
  const int call = creations++;
  if (const int error = planned_failure("STACKFLIP_TEST_CREATE_FAIL", call)) return error;
  const worker_state& state = static_cast<worker_record*>(argument)->state;
  char line[64];
  snprintf(line, sizeof line, "create %d %d\n", state.start, state.end);
  log_line(line);
  using create = int (*)(pthread_t*, const pthread_attr_t*, void* (*)(void*), void*);
  const int result = next_definition<create>("pthread_create")(thread, attributes, start, argument);
  if (result == 0 && call < most_threads) created[call] = *thread;
  return result;
}

int pthread_join(pthread_t thread, void** result) {
  const int call = joins++;
  if (const int error = planned_failure("STACKFLIP_TEST_JOIN_FAIL", call)) return error;
  int index = -1;
  for (int k = 0; k < creations && k < most_threads; ++k)
    if (created[k] == thread) index = k;
  char line[32];
  snprintf(line, sizeof line, "join %d\n", index);
  log_line(line);
  return next_definition<int (*)(pthread_t, void**)>("pthread_join")(thread, result);
}
}
