// Which processor each side of a lockstep run uses. A step is a chain of
// wake-ups, the client waking a stub, the stub its program, and back; a
// wake-up that crosses processors can cost more than the step's own work
// (on a virtual machine several times as much). So each side keeps its stub
// and its program on one processor, the client shares the subject's, and
// two stubs still step at the same time on two. A native reference, which
// the client traces itself, shares the client's processor: its step is a
// few system calls there, where waking it on another processor took longer
// than the subject's whole step.
#pragma once

#include <sched.h>
#include <sys/types.h>

class processor_placement {
 public:
  // Picks the processors and keeps the calling thread on the subject's.
  // `one_processor`: both sides (or the one stepped alone) share the
  // client's. Without one, or two, processors to choose from, lockstep
  // places nothing.
  explicit processor_placement(bool one_processor);
  ~processor_placement();
  processor_placement(const processor_placement&) = delete;
  processor_placement& operator=(const processor_placement&) = delete;

  // The processor of each side, or -1 for any.
  int reference() const { return reference_; }
  int subject() const { return subject_; }
  // Lets every thread of `pid` run again on any of the processors the
  // client was allowed when it started. What runs on unwatched after
  // lockstep may start threads of its own, and they get them all back.
  void release(pid_t pid) const;

 private:
  cpu_set_t allowed_{};
  int reference_ = -1, subject_ = -1;
  bool pinned_ = false;
};

// Keeps the calling process on `processor` (a no-op for -1); for a child
// between fork and exec.
void run_on(int processor);
