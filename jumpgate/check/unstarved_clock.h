// A clock of the time that threads had, not of the time that passed: the
// processor time they received, and wall time while none of them was
// runnable (blocked, sleeping, stopped). Time spent runnable but waiting
// for a processor does not count, so that a time limit on this clock
// never fails a good library on a starved machine, while a spin or a hang
// still reaches it. Read from /proc (schedstat and stat of each thread);
// where those cannot be read, it is the wall clock.
#pragma once
#include <sys/types.h>

class unstarved_clock {
 public:
  // Times process PID (every thread of it and of its children).
  void start_process(pid_t pid);
  // Times thread TID of this process.
  void start_thread(pid_t tid);
  // Seconds since the start; call it often (every 100 ms or so): the
  // threads' states are sampled at each call.
  double elapsed();

 private:
  struct sample {
    double run = 0;         // processor time received, summed over the threads
    bool runnable = false;  // some thread was runnable
    bool known = false;     // /proc could be read
  };
  void start();
  sample read() const;
  pid_t pid_ = 0, tid_ = 0;
  double elapsed_ = 0, last_wall_ = 0, last_run_ = 0;
};
