// Which processor each side of a lockstep run uses. A step is a chain of
// wake-ups, the client waking a stub, the stub its program, and back; a
// wake-up that crosses processors can cost more than the step's own work
// (on a virtual machine several times as much). So each side keeps its stub
// and its program on one processor, the client shares the subject's, and
// the two sides still step at the same time on two.
#pragma once

#include <sched.h>
#include <sys/types.h>

class processor_placement {
 public:
  // Picks the processors and keeps the calling thread on the subject's.
  // `one_side`: a side stepped alone shares the client's processor. With
  // fewer than two processors to choose from, lockstep places nothing.
  explicit processor_placement(bool one_side);
  ~processor_placement();
  processor_placement(const processor_placement&) = delete;
  processor_placement& operator=(const processor_placement&) = delete;

  // The processor of each side, or -1 for any.
  int reference() const { return reference_; }
  int subject() const { return subject_; }
  // Every thread of `pid` may run on any processor the client could again
  // (for what runs on unwatched, which may start threads of its own).
  void release(pid_t pid) const;

 private:
  cpu_set_t allowed_{};
  int reference_ = -1, subject_ = -1;
  bool pinned_ = false;
};

// Keeps the calling process on `processor` (a no-op for -1); for a child
// between fork and exec.
void run_on(int processor);
