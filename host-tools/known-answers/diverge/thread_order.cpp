#include "thread_order.h"

#include <algorithm>
#include <cstdio>
#include <cstdlib>

#include "system_calls.h"

namespace {

constexpr uint32_t enosys = 0xffffffdau;  // -ENOSYS

bool at_int80(side& one) {
  const uint8_t* code = one.code_at(one.state.eip);
  return code && code[0] == 0xcd && code[1] == 0x80;
}

bool read_registers(side& one) {
  return one.send_read_registers() && one.receive_registers();
}

// A stop read: the registers where it trapped; false when they could not
// be read.
bool stopped(side& one, stop_event& e) {
  e = one.receive_stop();
  if (e.what == stop_event::trapped && !read_registers(one)) e.what = stop_event::lost;
  return e.what != stop_event::lost;
}

}  // namespace

void thread_order::start() {
  threads_.assign(1, {});
  threads_[0].subject = sub_.stopped_thread();
  current_ = 0;
}

// A futex wait whose word still holds the value awaited: natively it
// would wait in the kernel for a thread that, stopped by the runner, never
// runs.
bool thread_order::would_block(const machine_state& before) {
  const uint32_t number = before.gpr[EAX], op = before.gpr[ECX] & 0x7f;
  constexpr uint32_t futex_wait = 0, futex_wait_bitset = 9;
  if ((number != sys_futex && number != sys_futex_time64) ||
      (op != futex_wait && op != futex_wait_bitset))
    return false;
  uint32_t word = 0;
  return ref_.read_memory(before.gpr[EBX], reinterpret_cast<uint8_t*>(&word), 4) &&
         word == before.gpr[EDX];
}

bool thread_order::lost(side& one, std::string& error) {
  error = one.role() + ": " + one.failure;
  return false;
}

bool thread_order::over_repeated(stop_event& re, stop_event& se, std::string& error) {
  switched_ = false;
  const uint32_t ref_at = ref_.state.eip, sub_at = sub_.state.eip;
  do
    if (!ref_.send_step() || !stopped(ref_, re)) return lost(ref_, error);
  while (re.what == stop_event::trapped && ref_.state.eip == ref_at);
  bool same = true;
  do {
    if (!sub_.send_step() || !stopped(sub_, se)) return lost(sub_, error);
    same = sub_.stopped_thread() == threads_[current_].subject;
  } while (se.what == stop_event::trapped && same && sub_.state.eip == sub_at);
  return se.what != stop_event::trapped || same || switch_to(sub_.stopped_thread(), error);
}

bool thread_order::over_call(unsigned length, stop_event& re, stop_event& se, std::string& error) {
  const uint32_t back = ref_.state.eip + length, esp = ref_.state.gpr[ESP];
  for (int n = 0; n < 16; ++n) {
    if (!step(re, se, error)) return false;
    if (re.what != stop_event::trapped || se.what != stop_event::trapped || switched_ ||
        (ref_.state.eip == back && ref_.state.gpr[ESP] == esp))
      return true;
  }
  error = "a system call through gs:0x10 did not come back in 16 steps";
  return false;
}

bool thread_order::step(stop_event& re, stop_event& se, std::string& error) {
  switched_ = false;
  auto lost = [&](side& one) { return thread_order::lost(one, error); };
  if (!at_int80(ref_)) {
    if (!ref_.send_step()) return lost(ref_);
    if (!sub_.send_step()) return lost(sub_);
    if (!stopped(sub_, se)) return lost(sub_);
    if (!stopped(ref_, re)) return lost(ref_);
    if (se.what != stop_event::trapped || sub_.stopped_thread() == threads_[current_].subject)
      return true;
    return switch_to(sub_.stopped_thread(), error);
  }
  // A system call: the subject's first, as its tool may refuse it, block
  // in it and run another thread meanwhile, or wake one.
  const machine_state before = ref_.state;
  if (!sub_.send_step()) return lost(sub_);
  if (!stopped(sub_, se)) return lost(sub_);
  const bool same =
      se.what == stop_event::trapped && sub_.stopped_thread() == threads_[current_].subject;
  const uint32_t number = before.gpr[EAX];
  // A call the subject's tool refuses (valgrind has no clone3) is refused
  // to the reference too, so that both take the C library's other way.
  const bool skipped = se.what == stop_event::trapped &&
                       ((same && number == sys_clone3 && sub_.state.gpr[EAX] == enosys &&
                         rules_.take(rule::thread_order_results)) ||
                        would_block(before));
  re.what = stop_event::trapped;
  if (!skipped) {
    if (!ref_.send_step()) return lost(ref_);
    if (!stopped(ref_, re)) return lost(ref_);
    if (re.what != stop_event::trapped || se.what != stop_event::trapped) return true;
  }
  if (!after_call(before, same, skipped)) return lost(ref_);
  return same || switch_to(sub_.stopped_thread(), error);
}

// The reference's side of a system call of the thread, which the subject
// made: a thread it started paired with the subject's, and the results
// that depend on the order the threads ran in (futex's, clone's thread id)
// taken from the subject, now or when the thread runs again.
bool thread_order::after_call(const machine_state& before, bool same, bool skipped) {
  const uint32_t number = before.gpr[EAX];
  const bool started_one = !skipped && (number == sys_clone || number == sys_clone3) &&
                           ref_.thread_count() > threads_.size();
  if (started_one) {
    threads_.emplace_back();
    const size_t child = threads_.size() - 1;
    // Where the kernel stored the child's id for the parent (the C
    // library's thread descriptor, which pthread_join reads and waits on):
    // the subject's id there too.
    constexpr uint32_t clone_parent_settid = 0x00100000;
    const uint32_t id_at = number == sys_clone && (before.gpr[EBX] & clone_parent_settid) &&
                                   rules_.take(rule::thread_order_results)
                               ? before.gpr[EDX]
                               : 0;
    // The subject's child is named by the parent's result, or by its own
    // first stop; where another thread ran first, by the parent's result
    // when the parent runs again.
    if (same)
      name_child(child, sub_.state.gpr[EAX], id_at);
    else if (!known(sub_.stopped_thread()))
      name_child(child,
                 static_cast<uint32_t>(std::strtoul(sub_.stopped_thread().c_str(), nullptr, 16)),
                 id_at);
    else
      threads_[current_].child = {child, id_at};
  }
  const bool from_subject =
      skipped || ((started_one || number == sys_futex || number == sys_futex_time64) &&
                  rules_.take(rule::thread_order_results));
  if (!from_subject) return true;
  followed_thread& t = threads_[current_];
  if (!same) {
    t.skip_call = skipped;
    t.take_result = true;
    return true;
  }
  if (skipped && !ref_.write_register(8, before.eip + 2)) return false;
  return ref_.write_register(EAX, sub_.state.gpr[EAX]);
}

void thread_order::name_child(size_t child, uint32_t id, uint32_t id_at) {
  char name[16];
  std::snprintf(name, sizeof name, "%x", id);
  if (threads_[child].subject.empty()) threads_[child].subject = name;
  // Not where the child has ended meanwhile: its kernel cleared the id.
  uint32_t held = 0;
  if (id_at && ref_.read_memory(id_at, reinterpret_cast<uint8_t*>(&held), 4) && held)
    ref_.write_memory(id_at, reinterpret_cast<const uint8_t*>(&id), 4);
}

bool thread_order::known(const std::string& subject_thread) const {
  return std::ranges::any_of(threads_,
                             [&](const followed_thread& t) { return t.subject == subject_thread; });
}

// The subject ran on in another thread: the reference's own is brought to
// the same point (its pending call finished as the subject's went), with
// the comparison marks it had.
bool thread_order::switch_to(const std::string& subject_thread, std::string& error) {
  threads_[current_].marks = comparison_.marks();
  // The thread left may have ended on the subject unseen (valgrind ran
  // its last instructions without a stop): it ends on the reference too.
  if (!ref_.thread_ended() && !sub_.thread_alive(threads_[current_].subject)) run_to_end();
  size_t next = threads_.size();
  for (size_t i = 0; i < threads_.size() && next == threads_.size(); ++i)
    if (threads_[i].subject == subject_thread) next = i;
  // A thread seen for the first time: the oldest the reference started
  // that is not paired yet.
  for (size_t i = 0; i < threads_.size() && next == threads_.size(); ++i)
    if (threads_[i].subject.empty()) next = i;
  if (next == threads_.size()) {
    error = "the subject ran a thread (" + subject_thread + ") the reference did not start";
    return false;
  }
  followed_thread& t = threads_[next];
  t.subject = subject_thread;
  current_ = next;
  switched_ = true;
  if (!ref_.select_thread(next)) {
    error = "the subject ran a thread (" + subject_thread + ") that ended on the reference";
    return false;
  }
  if (!read_registers(ref_)) {
    error = ref_.role() + ": " + ref_.failure;
    return false;
  }
  if (t.skip_call && !ref_.write_register(8, ref_.state.eip + 2)) return false;
  if (t.take_result && !ref_.write_register(EAX, sub_.state.gpr[EAX])) return false;
  t.skip_call = t.take_result = false;
  if (t.child.index) name_child(t.child.index, sub_.state.gpr[EAX], t.child.id_at);
  t.child = {};
  comparison_.set_marks(t.marks);
  catch_up();
  return true;
}

// valgrind's stub does not stop a thread that comes back at the place
// where the last stop was, in any thread: it runs an instruction more
// there. The reference steps that thread on to the subject's place, a few
// instructions at most (none a system call).
void thread_order::run_to_end() {
  stop_event e;
  for (int n = 0; n < 64 && !ref_.thread_ended(); ++n)
    if ((at_int80(ref_) && would_block(ref_.state)) || !ref_.send_step() || !stopped(ref_, e) ||
        e.what != stop_event::trapped)
      return;
}

void thread_order::catch_up() {
  for (int n = 0; n < 4 && !same_place(); ++n) {
    stop_event e;
    if (at_int80(ref_) || !ref_.send_step() || !stopped(ref_, e) || e.what != stop_event::trapped)
      return;
  }
}

bool thread_order::same_place() const {
  const memory_region* region = deltas_.region_of(ref_.state.eip);
  const uint32_t delta = region && region->delta_known ? region->delta : 0;
  return ref_.state.eip + delta == sub_.state.eip;
}
