/*
 * Opens one performance event at construction, initially disabled, which start() resets and
 * enables and stop() disables and reads. A negative fd_ marks a counter that could not be opened:
 * start() then does nothing and stop() returns 0.
 */
#include "core_cycles.h"

#include <linux/perf_event.h>
#include <sys/ioctl.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>

core_cycle_counter::core_cycle_counter() {
  perf_event_attr attributes;
  std::memset(&attributes, 0, sizeof attributes);
  attributes.size = sizeof attributes;
  attributes.type = PERF_TYPE_HARDWARE;
  attributes.config = PERF_COUNT_HW_CPU_CYCLES;
  attributes.disabled = 1;
  attributes.inherit = 1;
  // User-mode cycles only: what unprivileged users are allowed to count,
  // and all that the timed loops spend.
  attributes.exclude_kernel = 1;
  attributes.exclude_hv = 1;
  // Process 0 with processor -1 follows the calling thread wherever it runs; the next -1 puts the
  // event in no group.
  fd_ = static_cast<int>(syscall(SYS_perf_event_open, &attributes, 0, -1, -1, 0));
  if (fd_ < 0) reason_ = std::string("perf_event_open: ") + std::strerror(errno);
}

core_cycle_counter::~core_cycle_counter() {
  if (fd_ >= 0) close(fd_);
}

void core_cycle_counter::start() {
  if (fd_ < 0) return;
  ioctl(fd_, PERF_EVENT_IOC_RESET, 0);
  ioctl(fd_, PERF_EVENT_IOC_ENABLE, 0);
}

uint64_t core_cycle_counter::stop() {
  if (fd_ < 0) return 0;
  ioctl(fd_, PERF_EVENT_IOC_DISABLE, 0);
  uint64_t cycles = 0;
  if (read(fd_, &cycles, sizeof cycles) != sizeof cycles) return 0;
  return cycles;
}
