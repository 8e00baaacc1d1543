// One side of a lockstep run, as lockstep drives it: started, stepped or
// continued, its registers and memory read and written. Each request is
// split into a send and a receive, so that both sides are asked before
// either answer is awaited. Two kinds: a program under a GDB stub (a tool's
// own, stub_side.h) and a native program traced by the runner itself
// (ptrace_side.h), whose step costs no stub's round trip.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "register_model.h"
#include "stub_launch.h"

// How a side last stopped.
struct stop_event {
  enum { trapped, signalled, exited, killed, lost } what = lost;
  int number = 0;  // the signal, or the exit status
};

class lockstep_side {
 public:
  lockstep_side() = default;
  lockstep_side(const lockstep_side&) = delete;
  lockstep_side& operator=(const lockstep_side&) = delete;
  virtual ~lockstep_side() = default;

  // Starts the plan's program, stopped at its first instruction, with its
  // first state read.
  virtual bool open(const side_plan& plan, std::string& error) = 0;
  // Waits up to `seconds` for the side to end, then ends it.
  virtual void close_and_reap(double seconds) = 0;

  virtual bool send_step() = 0;
  virtual bool send_continue() = 0;
  virtual bool send_read_registers() = 0;
  // The next stop, waited for up to `seconds`; `lost`, with `failure`, when
  // none came.
  virtual stop_event receive_stop(double seconds = 300) = 0;
  virtual bool receive_registers() = 0;

  virtual bool read_memory(uint32_t address, uint8_t* out, size_t count) = 0;
  virtual bool write_memory(uint32_t address, const uint8_t* bytes, size_t count) = 0;
  virtual bool write_eax(uint32_t value) = 0;
  virtual bool set_breakpoint(uint32_t address, bool insert) = 0;
  virtual std::vector<uint8_t> read_auxv() = 0;

  const std::string& role() const { return role_; }
  stub_kind kind() const { return proc_.kind; }
  bool native() const { return native_; }
  int inferior_pid() const { return inferior_pid_; }
  const register_layout& layout() const { return layout_; }
  void read_x87_as_logical() { layout_.x87_physical = false; }
  const launched_side& process() const { return proc_; }
  int exit_wait_status() const { return exit_wait_status_; }

  // Up to 16 bytes of code at `address`, from a cache of the side's
  // memory (code does not change under us).
  const uint8_t* code_at(uint32_t address);

  machine_state state{};
  std::string failure;  // why the last request failed

 protected:
  std::string role_;
  bool native_ = false;
  launched_side proc_;
  register_layout layout_;  // which registers the side gives, and how
  int inferior_pid_ = -1;
  int exit_wait_status_ = -1;

 private:
  std::unordered_map<uint32_t, std::unique_ptr<std::array<uint8_t, 1040>>> code_;
};

// The side that runs the plan: traced by the runner where the program runs
// natively, else under its tool's stub.
std::unique_ptr<lockstep_side> side_for(const side_plan& plan);
