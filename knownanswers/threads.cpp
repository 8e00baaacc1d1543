/*
 * Starts POSIX threads from a std::function, carried through the void pointer as a heap copy that
 * the new thread frees, or the starter when no thread starts.
 */
#include "threads.h"

#include <cerrno>
#include <memory>

namespace {

void* run_work(void* work) {
  std::unique_ptr<std::function<void()>> owned(static_cast<std::function<void()>*>(work));
  (*owned)();
  return nullptr;
}

}  // namespace

bool start_thread(std::function<void()> work, pthread_t& thread) {
  auto* owned = new std::function<void()>(std::move(work));
  const int error = pthread_create(&thread, nullptr, run_work, owned);
  if (error == 0) return true;
  delete owned;
  // pthread_create returns its error instead of setting errno.
  errno = error;
  return false;
}

bool start_detached_thread(std::function<void()> work) {
  pthread_t thread;
  if (!start_thread(std::move(work), thread)) return false;
  pthread_detach(thread);
  return true;
}
