/*
 * Moves two sides forward through their split send and receive calls and hands their stops to the
 * caller. The joint steps record a lost side in error_ and return false, while an exit or a signal
 * is an ordinary result that the caller must look for in the stop events. leave_unchecked is built
 * on step_both and step_alone, and over_unit on both.
 */
#include "stepping.h"

// Returns false so that a caller can record the failure and leave in one statement.
bool side_pair::unsent(const side& failed) {
  error_ = failed.role() + ": " + failed.failure;
  return false;
}

bool side_pair::both(bool (side::*send)(), stop_event& re, stop_event& se) {
  if (!(ref.*send)()) return unsent(ref);
  if (!(sub.*send)()) return unsent(sub);
  // Both answers are taken before either is judged, so one side's loss does not leave the other's
  // stop unread.
  re = ref.receive_stop();
  se = sub.receive_stop();
  if (re.what == stop_event::lost || se.what == stop_event::lost) {
    error_ = (re.what == stop_event::lost ? ref.role() + ": " + ref.failure
                                          : sub.role() + ": " + sub.failure);
    return false;
  }
  return true;
}

// The requests overlapped: both steps go out before either stop is
// awaited, and the subject (the slower, whose stub's round trip is the
// step's cost) is awaited first, so that the reference has stepped
// meanwhile and its stop is taken without waiting. (A read cannot go out
// with the step: qemu-user would answer it before stepping.)
bool side_pair::step_both(stop_event& re, stop_event& se) {
  if (!ref.send_step()) return unsent(ref);
  if (!sub.send_step()) return unsent(sub);
  se = sub.receive_stop();
  // Registers are asked for only after a trap, as a side that exited has none to give. A failed
  // read is turned into lost, so the test below covers it too.
  if (se.what == stop_event::trapped && (!sub.send_read_registers() || !sub.receive_registers()))
    se.what = stop_event::lost;
  re = ref.receive_stop();
  if (re.what == stop_event::trapped && (!ref.send_read_registers() || !ref.receive_registers()))
    re.what = stop_event::lost;
  if (re.what == stop_event::lost || se.what == stop_event::lost) {
    error_ = re.what == stop_event::lost ? ref.role() + ": " + ref.failure
                                         : sub.role() + ": " + sub.failure;
    return false;
  }
  return true;
}

// Sets no error_. False can also come with e.what still trapped, when the step worked but reading
// the registers failed.
bool side_pair::step_alone(side& one, stop_event& e) {
  if (!one.send_step()) return false;
  e = one.receive_stop();
  if (e.what != stop_event::trapped) return false;
  return one.send_read_registers() && one.receive_registers();
}

bool side_pair::read_both_registers() {
  if (!ref.send_read_registers()) return unsent(ref);
  if (!sub.send_read_registers()) return unsent(sub);
  if (!ref.receive_registers()) return unsent(ref);
  if (!sub.receive_registers()) return unsent(sub);
  return true;
}

bool side_pair::over_unit(const instruction_info& ri, const instruction_info& si, stop_event& re,
                          stop_event& se) {
  // Relies on state holding the registers from before the unit: eip 0x1000 and length 2 put the
  // breakpoint at 0x1002. The lengths are taken per side, since the two instructions may differ.
  const uint32_t rnext = ref.state.eip + ri.length, snext = sub.state.eip + si.length;
  if (!ref.set_breakpoint(rnext, true)) return unsent(ref);
  if (!sub.set_breakpoint(snext, true)) return unsent(sub);
  // No registers are read here after the stop; read_both_registers does that.
  if (!both(&side::send_continue, re, se)) return false;
  if (re.what == stop_event::trapped) ref.set_breakpoint(rnext, false);
  if (se.what == stop_event::trapped) sub.set_breakpoint(snext, false);
  return true;
}

// Both stepped at once while both are in unchecked code.
bool side_pair::leave_unchecked(const side_map& rm, const side_map& sm, rule_counts& rules,
                                stop_event& e, bool& both_were_in) {
  // Each walk remembers the esp at which its side entered foreign code, so one walk has to serve
  // the whole loop.
  unchecked_walk rw{rm}, sw{sm};
  // The order matters: the rule is taken only for an address that is unchecked, and the walk
  // starts only if the rule allows it.
  bool ref_in =
      rm.unchecked(ref.state.eip) && rules.take(rule::loader_unchecked) && rw.inside(ref.state);
  bool sub_in =
      sm.unchecked(sub.state.eip) && rules.take(rule::loader_unchecked) && sw.inside(sub.state);
  both_were_in = ref_in && sub_in;
  for (long long n = 0; n < 10000000 && (ref_in || sub_in); ++n) {
    if (ref_in && sub_in) {
      stop_event re, se;
      if (!step_both(re, se)) return false;
      // When both sides stopped otherwise than by a trap, the reference's stop is the one
      // reported.
      e = re.what != stop_event::trapped ? re : se;
      if (e.what != stop_event::trapped) return false;
    } else if (!step_alone(ref_in ? ref : sub, e)) {
      return false;
    }
    // Once false this stays false, so a side that has come out waits there while the other is
    // stepped alone.
    ref_in = ref_in && rw.inside(ref.state);
    sub_in = sub_in && sw.inside(sub.state);
  }
  return true;
}

bool run_to_return(side& one, uint32_t return_address, uint32_t esp_after) {
  if (!one.set_breakpoint(return_address, true)) return false;
  bool there = false;
  for (int n = 0; n < 10000 && !there; ++n) {
    if (!one.send_continue()) break;
    const stop_event e = one.receive_stop();
    if (e.what != stop_event::trapped || !one.send_read_registers() || !one.receive_registers())
      break;
    // A deeper recursive call can return to the same address with a lower esp; the loop then
    // continues to the next stop.
    there = one.state.eip == return_address && one.state.gpr[ESP] == esp_after;
  }
  // Removing the breakpoint comes first in the test, so it is attempted even when the loop broke
  // off early.
  return one.set_breakpoint(return_address, false) && there;
}
