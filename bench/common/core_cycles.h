// Core clock cycles of this thread and the threads it starts afterwards,
// counted by the processor's performance counter through perf_event_open.
// Not the time-stamp counter, which ticks at a fixed rate whatever the
// core's clock. Where no counter can be had (no permission, or a virtual
// machine that exposes none), available() is false and reason() says why.
#pragma once

#include <cstdint>
#include <string>

class core_cycle_counter {
 public:
  core_cycle_counter();
  ~core_cycle_counter();
  core_cycle_counter(const core_cycle_counter&) = delete;
  core_cycle_counter& operator=(const core_cycle_counter&) = delete;

  bool available() const { return fd_ >= 0; }
  const std::string& reason() const { return reason_; }
  void start();
  // Cycles since start(), including those of threads started since then
  // that have ended.
  uint64_t stop();

 private:
  int fd_ = -1;
  std::string reason_;
};
