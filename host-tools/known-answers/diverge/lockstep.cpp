#include "lockstep.h"

#include <algorithm>
#include <chrono>
#include <cstdio>

#include "bring_up.h"
#include "comparison.h"
#include "file_text.h"
#include "instruction_info.h"
#include "processor_placement.h"
#include "replaced_calls.h"
#include "step_log.h"
#include "stepping.h"
#include "store_comparison.h"
#include "system_calls.h"
#include "thread_order.h"

namespace {

// The hardware capabilities both sides are denied, so that the C library
// picks the same (plain SSE2) string routines under every tool.
constexpr const char* hwcaps_mask =
    "glibc.cpu.hwcaps=-AVX,-AVX2,-AVX512F,-SSE3,-SSSE3,-SSE4_1,-SSE4_2,-ERMS,"
    "-FSRM,-BMI1,-BMI2,-LZCNT,-POPCNT,-MOVBE,-Fast_Unaligned_Load,-Fast_Unaligned_Copy,"
    "-Fast_Rep_String,-Fast_Copy_Backward,-Slow_BSF,-Prefer_No_VZEROUPPER";

// The run: bring-up to main, then one instruction on both sides at a time
// and the states compared, to the first divergence or an end; then the
// statuses and outputs.
class lockstep_run {
 public:
  lockstep_run(const lockstep_settings& s, lockstep_result& r, const processor_placement& placement)
      : s_(s),
        r_(r),
        placement_(placement),
        ref_(s.reference),
        sub_(s.subject),
        sides_(*ref_.live, *sub_.live, r.error),
        comparison_(ref_.live->state, sub_.live->state, r.rules, deltas_),
        threads_(*ref_.live, *sub_.live, comparison_, deltas_, r.rules),
        stores_(*ref_.live, *sub_.live, comparison_, deltas_, r.rules),
        log_(*ref_.live, ref_.map, ref_.file, images_) {
    sides_.threads = &threads_;
  }
  void run();
  // The side alone: started, run to main, then stepped with its registers
  // read after each step, as lockstep does, to its exit.
  void run_solo(bool reference);

 private:
  bool start();
  bool run_to_main();
  bool step_and_compare();
  bool advance(const instruction_info& ri, const instruction_info& si);
  bool at_clone(const instruction_info& ri);
  bool continue_both_to_end();
  void learn_stack_after_unchecked();
  bool catch_up_reference();
  bool over_replaced_call();
  bool same_place(uint32_t reference, uint32_t subject) const;
  bool caught_up_after_divergence(const instruction_info& ri);
  void run_rest_unwatched();
  void release_sides();
  bool stores_same();
  void record_divergence(const std::string& reason, long long at_step = -1);
  void finish_events(const stop_event& re, const stop_event& se);
  void note_signal_stop(const stop_event& se);
  void finish_outputs();
  void close_both(double seconds) {
    ref().close_and_reap(seconds);
    sub().close_and_reap(seconds);
  }
  void note(const std::string& text) { r_.not_compared.push_back(text); }
  side& ref() const { return *ref_.live; }
  side& sub() const { return *sub_.live; }

  const lockstep_settings& s_;
  lockstep_result& r_;
  const processor_placement& placement_;
  elf_images images_;  // for naming addresses
  lockstep_side ref_, sub_;
  side_pair sides_;
  address_deltas deltas_;
  state_comparison comparison_;
  thread_order threads_;
  store_comparison stores_;
  step_log log_;
  long long step_ = 0;
  // Set by finish_events once the run has its final events; from then on run() neither steps nor
  // continues the sides.
  bool done_ = false;
};

bool lockstep_run::start() {
  std::string error;
  if (!read_program(ref_, s_.reference_file, error) ||
      !read_program(sub_, s_.subject_file, error) || !ref().open(s_.reference, error) ||
      !sub().open(s_.subject, error)) {
    r_.error = error;
    return false;
  }
  if (!r_.rules.on(rule::x87_physical_order)) {
    ref().read_x87_as_logical();
    sub().read_x87_as_logical();
  }
  r_.reference.stub = stub_kind_name(ref().kind());
  r_.subject.stub = stub_kind_name(sub().kind());
  note("segment registers");
  comparison_.set_registers(registers_compared(ref(), sub(), r_.not_compared));
  note("standard error: the stubs print there");
  return true;
}

bool lockstep_run::run_to_main() {
  if (!map_side(ref_, images_, r_.error) || !map_side(sub_, images_, r_.error)) return false;
  uint32_t guard = 0;
  if (r_.rules.on(rule::at_random_copied) && copy_random_bytes(ref_, sub_, guard)) {
    r_.rules.take(rule::at_random_copied);
    comparison_.learn_pointer_guard(guard);
  }
  if (r_.rules.on(rule::same_auxiliary_vector) && same_auxiliary_vectors(ref_, sub_))
    r_.rules.take(rule::same_auxiliary_vector);
  for (lockstep_side* one : {&ref_, &sub_})
    if (!one->live->set_breakpoint(one->map.main, true)) {
      r_.error = one->live->role() + ": a breakpoint at main: " + one->live->failure;
      return false;
    }
  stop_event re, se;
  if (!sides_.both(&side::send_continue, re, se)) return false;
  if (re.what != stop_event::trapped || se.what != stop_event::trapped) {
    finish_events(re, se);
    if (!done_) r_.error = "a side did not reach main";
    return false;
  }
  ref().set_breakpoint(ref_.map.main, false);
  sub().set_breakpoint(sub_.map.main, false);
  if (!sides_.read_both_registers()) return false;
  learn_layouts_at_main(ref_, sub_, deltas_, r_.rules, images_);
  r_.rules.take(rule::loader_unchecked);
  r_.rules.take(rule::same_hardware_caps);
  r_.rules.take(rule::no_restartable_sequences);
  if (r_.rules.on(rule::one_malloc_arena)) r_.rules.take(rule::one_malloc_arena);
  return true;
}

// The reference lags when the subject's tool ran several instructions in
// one step: it steps on, a few instructions at most, to the subject's eip.
bool lockstep_run::catch_up_reference() {
  if (!r_.rules.on(rule::lagging_side)) return false;
  const memory_region* region = deltas_.region_of(ref().state.eip);
  if (!region || !region->delta_known) return false;
  const uint32_t target = sub().state.eip - region->delta;
  stop_event e;
  for (int n = 0; n < 4; ++n) {
    if (!side_pair::step_alone(ref(), e)) return false;
    if (ref().state.eip == target) {
      r_.rules.take(rule::lagging_side);
      return true;
    }
  }
  return false;
}

// Whether two addresses are one place by their region's learned delta
// (learning nothing).
bool lockstep_run::same_place(uint32_t reference, uint32_t subject) const {
  const memory_region* region = deltas_.region_of(reference);
  return region && region->delta_known && subject - reference == region->delta;
}

// valgrind ran a call into a shared object as one unit (its tool's
// replacement): the subject is at the return address, its esp past it,
// while the reference is at the callee's entry. The program's own code is
// never replaced.
bool lockstep_run::over_replaced_call() {
  side &r = ref(), &s = sub();
  if (s.kind() != stub_kind::valgrind || !r_.rules.on(rule::replaced_functions) ||
      ref_.map.exe.holds(r.state.eip))
    return false;
  uint32_t frame[3];  // the return address, the first two arguments
  const uint32_t esp = r.state.gpr[ESP];
  if (!r.read_memory(esp, reinterpret_cast<uint8_t*>(frame), sizeof frame) ||
      !same_place(frame[0], s.state.eip) || !same_place(esp + 4, s.state.gpr[ESP]))
    return false;
  const std::string callee = log_.place_of(r.state.eip).function;
  if (!run_to_return(r, frame[0], esp + 4)) return false;
  r_.rules.take(rule::replaced_functions);
  comparison_.after_replaced_call();
  const uint32_t bytes = allocated_bytes(callee, frame + 1);
  const uint32_t block = r.state.gpr[EAX], theirs = s.state.gpr[EAX];
  if (bytes && block && theirs) deltas_.learn_block(block, bytes, theirs - block);
  return true;
}

// The stores kept so far compared; false, with the divergence recorded
// at the store, when they differ (or with the error, when they cannot be
// read).
bool lockstep_run::stores_same() {
  if (stores_.check()) return true;
  if (!stores_.error().empty()) {
    r_.error = stores_.error();
    return false;
  }
  comparison_.clear_differences();
  record_divergence("the memory written by this instruction differs", stores_.difference_step());
  return false;
}

void lockstep_run::record_divergence(const std::string& reason, long long at_step) {
  r_.verdict = lockstep_result::diverged;
  r_.reason = reason;
  r_.registers.clear();
  const uint8_t* diff = comparison_.differences();
  for (int i = 0; i < comparison_.difference_count(); ++i)
    r_.registers.push_back({register_name(diff[i]), register_value(ref().state, diff[i]),
                            register_value(sub().state, diff[i])});
  r_.memory = stores_.difference();
  r_.window = log_.before(at_step < 0 ? step_ - 1 : at_step, s_.window - 1);
  if (!r_.window.empty()) r_.at = r_.window.back();
}

// Either side ended (or stopped on a signal): the verdict from both events.
void lockstep_run::finish_events(const stop_event& re, const stop_event& se) {
  done_ = true;
  r_.reference.status = describe_event(re);
  r_.subject.status = describe_event(se);
  if (re.what == stop_event::exited) r_.reference.exit_status = re.number;
  if (se.what == stop_event::exited) r_.subject.exit_status = se.number;
  r_.statuses_same = re.what == se.what && re.number == se.number;
  note_signal_stop(se);
  if (r_.statuses_same) {
    r_.lockstep_complete = re.what == stop_event::exited || re.what == stop_event::killed;
    if (r_.verdict != lockstep_result::diverged) r_.verdict = lockstep_result::same;
    return;
  }
  comparison_.clear_differences();
  record_divergence("the reference: " + r_.reference.status +
                    "; the subject: " + r_.subject.status);
}

void lockstep_run::finish_outputs() {
  close_both(10);
  r_.reference.stdout_bytes = read_file(ref().stdout_path());
  r_.subject.stdout_bytes = read_file(sub().stdout_path());
  r_.outputs_same = r_.reference.stdout_bytes == r_.subject.stdout_bytes;
  if (r_.verdict == lockstep_result::same && !(r_.outputs_same && r_.statuses_same)) {
    r_.verdict = lockstep_result::diverged;
    if (r_.reason.empty()) r_.reason = "the outputs differ";
  }
}

void lockstep_run::run() {
  if (!start() || !run_to_main()) {
    if (!done_) {
      close_both(1);
      r_.verdict = lockstep_result::could_not_run;
    } else {
      finish_outputs();
    }
    return;
  }
  const instruction_info none;
  if (!comparison_.compare(none, none, true)) record_divergence("the registers differ at main");
  const auto from_main = std::chrono::steady_clock::now();
  while (!done_ && r_.verdict != lockstep_result::diverged && step_and_compare()) {
  }
  r_.steps = step_;
  if (threads_.following())
    note("threads: " + std::to_string(threads_.threads_seen()) +
         " followed, one at a time in the order the subject's stub ran them, each paired with "
         "the reference's started in the same order: another order is not tried");
  r_.stepping_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - from_main).count();
  stores_.note_not_compared(r_.not_compared);
  if (!r_.error.empty() && r_.verdict != lockstep_result::diverged) {
    r_.verdict = lockstep_result::could_not_run;
    close_both(1);
    return;
  }
  if (!done_) run_rest_unwatched();
  finish_outputs();
}

// One instruction on both sides (a unit of them where a rule allows), then
// the states compared; false when lockstep ends here.
bool lockstep_run::step_and_compare() {
  if (step_ >= s_.max_steps) {
    if (!stores_same()) return false;
    // Neither side ended: both are ended at once, and nothing is said of
    // the rest.
    note("the rest of the run after " + std::to_string(step_) + " steps (the step bound)");
    done_ = true;
    r_.verdict = lockstep_result::bounded;
    r_.reference.status = r_.subject.status = "still running at the step bound";
    close_both(0);
    return false;
  }
  const uint8_t* rc = ref().code_at(ref().state.eip);
  const uint8_t* sc = sub().code_at(sub().state.eip);
  if (!rc || !sc) {
    r_.error = "the code at eip cannot be read";
    return false;
  }
  log_.keep(step_, ref().state.eip, rc, sub().state.eip, sc);
  const instruction_info ri = decode_instruction(rc, 16), si = decode_instruction(sc, 16);
  // The kernel, a unit, the exit may write over what stores left.
  if ((ri.unit != unit_kind::single || stores_.due(step_)) && !stores_same()) return false;
  const machine_state ref_before = ref().state, sub_before = sub().state;
  if (!threads_.following() && at_clone(ri)) {
    // Each side's reason, once.
    std::string why = one_thread_limit(ref().kind());
    const std::string subject_why = one_thread_limit(sub().kind());
    if (subject_why != why) why += (why.empty() ? "" : "; ") + subject_why;
    note("multi-threaded: lockstep stops at the first clone (" + why + ")");
    if (continue_both_to_end()) r_.lockstep_complete = false;
    return false;
  }
  if (!advance(ri, si)) return false;
  ++step_;
  // After a switch of threads the states are another thread's: what the
  // instruction did is not what they show.
  const bool switched = threads_.switched();
  stores_.keep(ri, ref_before, sub_before, step_ - 1,
               !ref_.map.unchecked(ref_before.eip) && !sub_.map.unchecked(sub_before.eip),
               switched);
  if (switched) stores_.other_thread(sub().stopped_thread());
  if ((ri.unit == unit_kind::vsyscall || ri.unit == unit_kind::int80) && !switched)
    after_system_call(ref_before.gpr[EAX], ref_before, sub_before, sides_, comparison_, deltas_,
                      r_.rules);
  bool relaxed = false;
  if (ref_.map.unchecked(ref().state.eip) || sub_.map.unchecked(sub().state.eip)) {
    if (!stores_same()) return false;
    stop_event e;
    // A side that ends inside the loader (the exit path) lets the other end too.
    bool both_were_in = false;
    if (!sides_.leave_unchecked(ref_.map, sub_.map, r_.rules, e, both_were_in)) {
      continue_both_to_end();
      return false;
    }
    relaxed = true;
    if (both_were_in) learn_stack_after_unchecked();
  }
  const uint8_t* next_code = ref().code_at(ref().state.eip);
  const instruction_info next = next_code ? decode_instruction(next_code, 16) : instruction_info{};
  // A load of a wrong store is named at the store.
  if (!comparison_.compare(switched ? instruction_info{} : ri, next, relaxed))
    return stores_same() && caught_up_after_divergence(ri);
  if (const uint32_t m = comparison_.unsettled_flags_read();
      m && !sub().write_register(9, (sub().state.eflags & ~m) | (ref().state.eflags & m))) {
    r_.error = sub().role() + ": its flags cannot be written: " + sub().failure;
    return false;
  }
  return true;
}

// Both sides one step, or over one unit (a system call, a repeated string
// instruction) where both are at the same kind and its rule is on; false
// when lockstep ends here.
bool lockstep_run::advance(const instruction_info& ri, const instruction_info& si) {
  stop_event re, se;
  // While threads are followed, each of their instructions is a step (a
  // unit that runs to a breakpoint runs the subject's other threads too):
  // a unit is stepped through to its end.
  const bool by_steps = threads_.following() && ri.unit == si.unit &&
                        (ri.unit == unit_kind::rep_string || ri.unit == unit_kind::vsyscall) &&
                        r_.rules.take(ri.unit == unit_kind::vsyscall ? rule::vsyscall_one_unit
                                                                     : rule::rep_string_one_unit);
  const bool as_unit = ri.unit != unit_kind::single && ri.unit != unit_kind::int80 &&
                       si.unit == ri.unit && !threads_.following() &&
                       r_.rules.take(ri.unit == unit_kind::vsyscall ? rule::vsyscall_one_unit
                                                                    : rule::rep_string_one_unit);
  bool went;
  if (by_steps)
    went = ri.unit == unit_kind::vsyscall ? threads_.over_call(ri.length, re, se, r_.error)
                                          : threads_.over_repeated(re, se, r_.error);
  else
    went = as_unit ? sides_.over_unit(ri, si, re, se) : sides_.step_both(re, se);
  if (!went) return false;
  if (re.what != stop_event::trapped || se.what != stop_event::trapped) {
    finish_events(re, se);
    return false;
  }
  return as_unit ? sides_.read_both_registers() : true;
}

// Both sides back from unchecked code, whose frames may differ in size on
// each side:
// the frames checked code makes below esp now lie at esp's delta, until
// unchecked code is left again. (A tool's wrong esp in checked code still
// shows: esp is compared at every step.)
void lockstep_run::learn_stack_after_unchecked() {
  if (!r_.rules.on(rule::stack_after_unchecked) || !r_.rules.on(rule::address_deltas)) return;
  const uint32_t re = ref().state.gpr[ESP], se = sub().state.gpr[ESP];
  const memory_region* region = deltas_.region_of(re);
  if (!region || !region->delta_known) return;
  if (se - re != region->delta) r_.rules.take(rule::stack_after_unchecked);
  // A thread's stack is a mapping of its own, whose frames are its own:
  // another thread's lie outside it.
  uint32_t low = re - (16u << 20);
  std::string name = "[frames below unchecked code]";
  if (const memory_region* stack = deltas_.mapping_of(re);
      threads_.following() && stack && stack->name != "[stack]") {
    low = std::max(low, stack->start);
    name += " " + std::to_string(stack->start);
  }
  deltas_.relearn(low, re + 3, se - re, name);
}

// A system call that starts a process or a thread, about to run: true
// when lockstep stops at it. A thread is followed where both sides can
// run it alone (from here on, each step goes through the thread order).
bool lockstep_run::at_clone(const instruction_info& ri) {
  if (ri.unit != unit_kind::vsyscall && ri.unit != unit_kind::int80) return false;
  const machine_state& m = ref().state;
  const uint32_t number = m.gpr[EAX];
  if (number != sys_clone && number != sys_clone3 && number != sys_fork && number != sys_vfork)
    return false;
  constexpr uint32_t clone_thread = 0x10000;
  uint32_t flags = m.gpr[EBX];  // clone's; clone3's are the first word of its arguments
  if (number == sys_clone3 && !ref().read_memory(m.gpr[EBX], reinterpret_cast<uint8_t*>(&flags), 4))
    flags = 0;
  const bool thread = (number == sys_clone || number == sys_clone3) && (flags & clone_thread);
  if (!thread || ri.unit != unit_kind::int80 ||
      !threads_not_followed(ref().kind(), sub().kind()).empty())
    return true;
  threads_.start();
  return false;
}

// Lets both sides run on and records how they ended.
bool lockstep_run::continue_both_to_end() {
  release_sides();
  stop_event re, se;
  if (!sides_.both(&side::send_run_free, re, se)) return false;
  finish_events(re, se);
  return true;
}

// The states differ after `ri`: the divergence is recorded, unless eip
// parted only because the subject's tool ran several instructions in one
// step and the reference, caught up, is the same again.
bool lockstep_run::caught_up_after_divergence(const instruction_info& ri) {
  // Where eip parted, the other differences follow from it.
  const bool eip_differs = comparison_.differs_in(id_eip);
  record_divergence("the registers differ after this instruction");
  if (!eip_differs) return false;
  const lockstep_result snapshot = r_;
  const bool over = over_replaced_call() || catch_up_reference();
  const uint8_t* caught = over ? ref().code_at(ref().state.eip) : nullptr;
  if (caught && comparison_.compare(ri, decode_instruction(caught, 16), false)) {
    r_.verdict = lockstep_result::same;
    r_.reason.clear();
    return true;
  }
  r_ = snapshot;
  return false;
}

// Diverged (or bounded): the rest runs to its end unwatched.
void lockstep_run::run_rest_unwatched() {
  release_sides();
  ref().send_run_free();
  sub().send_run_free();
  const stop_event a = ref().receive_stop(120), b = sub().receive_stop(120);
  r_.reference.status = describe_event(a);
  r_.subject.status = describe_event(b);
  r_.statuses_same = a.what == b.what && a.number == b.number;
  note_signal_stop(b);
  if (r_.verdict != lockstep_result::diverged) r_.verdict = lockstep_result::same;
}

// The subject stopped on a signal, its stub holding it there: its pc and
// the instruction at it, named in the program where it lies in it.
void lockstep_run::note_signal_stop(const stop_event& se) {
  side& s = sub();
  if (se.what != stop_event::signalled || !s.send_read_registers() || !s.receive_registers())
    return;
  const uint32_t pc = s.state.eip;
  char text[16];
  std::snprintf(text, sizeof text, "0x%08x", pc);
  std::string& at = r_.subject.stopped_at;
  at = text;
  if (sub_.map.exe.holds(pc)) at += " " + log_.where(ref_.map.exe.low + (pc - sub_.map.exe.low));
  const uint8_t* code = s.code_at(pc);
  at += code ? ": " + disassemble(code, 16, pc) : ": its code cannot be read";
}

// What runs on unwatched runs where it likes: a program's threads need not
// share one processor.
void lockstep_run::release_sides() {
  for (side* one : {&ref(), &sub()})
    for (pid_t pid : one->processes())
      placement_.release(pid);
}

void lockstep_run::run_solo(bool reference) {
  lockstep_side& me = reference ? ref_ : sub_;
  const side_plan& plan = reference ? s_.reference : s_.subject;
  side& one = *me.live;
  std::string error;
  if (!read_program(me, reference ? s_.reference_file : s_.subject_file, error) ||
      !one.open(plan, error) || !map_side(me, images_, error)) {
    if (r_.error.empty()) r_.error = error;
    one.close_and_reap(1);
    return;
  }
  r_.solo = plan.role + " (" + stub_kind_name(one.kind()) + ")";
  one.set_breakpoint(me.map.main, true);
  stop_event e;
  if (!one.send_continue() || (e = one.receive_stop()).what != stop_event::trapped) {
    r_.error = plan.role + " did not reach main";
    one.close_and_reap(1);
    return;
  }
  one.set_breakpoint(me.map.main, false);
  const auto t0 = std::chrono::steady_clock::now();
  long long steps = 0;
  for (; steps < s_.max_steps; ++steps) {
    if (!one.send_step()) break;
    e = one.receive_stop();
    if (e.what != stop_event::trapped) break;
    if (!one.send_read_registers() || !one.receive_registers()) break;
  }
  r_.stepping_seconds =
      std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  r_.steps = steps;
  side_outcome& out = reference ? r_.reference : r_.subject;
  out.stub = stub_kind_name(one.kind());
  out.status = describe_event(e);
  one.close_and_reap(10);
  out.stdout_bytes = read_file(one.stdout_path());
  // Stopped by the step bound, the side ran as asked.
  const bool bounded = steps >= s_.max_steps;
  if (bounded)
    note("the rest of the run after " + std::to_string(steps) + " steps (the step bound)");
  r_.verdict = e.what == stop_event::exited || bounded ? lockstep_result::same
                                                       : lockstep_result::could_not_run;
  if (r_.verdict == lockstep_result::could_not_run && r_.error.empty())
    r_.error = plan.role + " alone: " + out.status + " " + one.failure;
}

}  // namespace

lockstep_result run_lockstep(const lockstep_settings& settings) {
  lockstep_result r;
  r.rules = settings.rules;
  lockstep_settings s = settings;
  for (side_plan* p : {&s.reference, &s.subject}) {
    if (r.rules.on(rule::loader_unchecked)) p->env.push_back("LD_BIND_NOW=1");
    std::string tunables;
    if (r.rules.on(rule::same_hardware_caps)) tunables = hwcaps_mask;
    if (r.rules.on(rule::no_restartable_sequences))
      tunables += (tunables.empty() ? "" : ":") + std::string("glibc.pthread.rseq=0");
    if (r.rules.on(rule::one_malloc_arena))
      tunables += (tunables.empty() ? "" : ":") + std::string("glibc.malloc.arena_max=1");
    if (!tunables.empty()) p->env.push_back("GLIBC_TUNABLES=" + tunables);
  }
  // A side stepped alone, or a native reference (traced by the runner:
  // a step of its is a few system calls of the runner's), shares the
  // runner's processor.
  const processor_placement placement(s.solo != lockstep_settings::both ||
                                      s.reference.tool.empty());
  s.reference.processor = placement.reference();
  s.subject.processor = placement.subject();
  const auto t0 = std::chrono::steady_clock::now();
  lockstep_run run(s, r, placement);
  if (s.solo == lockstep_settings::both)
    run.run();
  else
    run.run_solo(s.solo == lockstep_settings::reference_alone);
  r.seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  return r;
}
