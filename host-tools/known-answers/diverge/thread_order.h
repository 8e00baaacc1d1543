// Threads followed in lockstep: the subject's stub runs one thread at a
// time, in the order its scheduler picks, and names it in each stop; the
// reference, whose threads run only when told, runs the same thread (the
// threads paired by the order they were started in). Each thread keeps its
// own comparison marks while another runs.
#pragma once

#include <string>
#include <vector>

#include "address_deltas.h"
#include "artefact_rules.h"
#include "comparison.h"
#include "side.h"

class thread_order {
 public:
  thread_order(side& reference, side& subject, state_comparison& comparison, address_deltas& deltas,
               rule_counts& rules)
      : ref_(reference), sub_(subject), comparison_(comparison), deltas_(deltas), rules_(rules) {}

  // From the first clone on (the first thread is the one at it).
  void start();
  bool following() const { return !threads_.empty(); }
  // One step of the thread the subject runs, on both sides; a system call
  // the subject first, and the reference as the subject's went. False
  // with `error` when lockstep cannot go on.
  bool step(stop_event& re, stop_event& se, std::string& error);
  // Over the C library's system call (call *%gs:0x10), stepped on both
  // sides to its return, unless another thread runs meanwhile.
  bool over_call(unsigned length, stop_event& re, stop_event& se, std::string& error);
  // Over a repeated string instruction, stepped on each side until it is
  // left (valgrind's stub runs two rounds of it in some steps, one in
  // others).
  bool over_repeated(stop_event& re, stop_event& se, std::string& error);
  // The last step ended in another thread: the states are that thread's.
  bool switched() const { return switched_; }
  size_t threads_seen() const { return threads_.size(); }

 private:
  struct followed_thread {
    std::string subject;                   // the subject stub's name for it; "": not seen yet
    state_comparison::thread_marks marks;  // while another runs
    // The reference stopped it at a system call that the subject's thread
    // made meanwhile: the call skipped (a wait that would block, as no
    // other thread runs to wake it), and its result taken from the
    // subject's when the thread runs again.
    bool skip_call = false, take_result = false;
    // It started a thread while another ran on the subject: the child (0:
    // none), named by this thread's result when it runs again, and where
    // the reference's kernel stored the child's id for it (0: nowhere).
    struct {
      size_t index = 0;
      uint32_t id_at = 0;
    } child;
  };
  static bool lost(side& one, std::string& error);
  bool known(const std::string& subject_thread) const;
  // The subject's name for the reference's thread `child`, its id `id`,
  // stored in the reference's memory at `id_at` (0: nowhere).
  void name_child(size_t child, uint32_t id, uint32_t id_at);
  bool would_block(const machine_state& before);
  bool after_call(const machine_state& before, bool same, bool skipped);
  bool switch_to(const std::string& subject_thread, std::string& error);
  void catch_up();
  void run_to_end();
  bool same_place() const;

  side &ref_, &sub_;
  state_comparison& comparison_;
  address_deltas& deltas_;
  rule_counts& rules_;
  std::vector<followed_thread> threads_;  // by the reference's creation order
  size_t current_ = 0;
  bool switched_ = false;
};
