// One side of a lockstep run, connected: its stub's session (start-up
// handshake, registers, memory, steps and breakpoints) and what lockstep
// keeps of it between steps.
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <unordered_map>
#include <vector>

#include "register_model.h"
#include "rsp_connection.h"
#include "stub_launch.h"

// How a side last stopped.
struct stop_event {
  enum { trapped, signalled, exited, killed, lost } what = lost;
  int number = 0;  // the signal, or the exit status
};

class stub_side {
 public:
  // Launches the plan and connects, choosing another port when the stub
  // could not open the first one; reads the first stop and the register
  // layout.
  bool open(const side_plan& plan, std::string& error);
  void close_and_reap(double seconds);

  const std::string& role() const { return role_; }
  stub_kind kind() const { return proc_.kind; }
  bool native() const { return native_; }
  int inferior_pid() const { return inferior_pid_; }
  const register_layout& layout() const { return layout_; }
  void read_x87_as_logical() { layout_.x87_physical = false; }
  const launched_side& process() const { return proc_; }
  int exit_wait_status() const { return exit_wait_status_; }

  // The step and continue requests, split so that both sides are asked
  // before either answer is awaited.
  bool send_step() { return conn_.send(step_packet_); }
  bool send_continue() { return conn_.send(continue_packet_); }
  bool send_read_registers() { return conn_.send("g"); }
  stop_event receive_stop(double seconds = 300);
  bool receive_registers();

  bool read_memory(uint32_t address, uint8_t* out, size_t count);
  bool write_memory(uint32_t address, const uint8_t* bytes, size_t count);
  bool write_eax(uint32_t value);
  bool set_breakpoint(uint32_t address, bool insert);
  std::vector<uint8_t> read_auxv();

  // Up to 16 bytes of code at `address`, from a cache of the side's
  // memory (code does not change under us).
  const uint8_t* code_at(uint32_t address);

  machine_state state{};
  std::string failure;  // why the last request failed

 private:
  bool handshake(std::string& error);
  std::string read_xfer(const std::string& object, const std::string& annex);

  std::string role_;
  bool native_ = false;
  launched_side proc_;
  rsp_connection conn_;
  register_layout layout_;
  std::vector<uint8_t> raw_;
  std::string step_packet_ = "s", continue_packet_ = "c";
  int inferior_pid_ = -1;
  int exit_wait_status_ = -1;
  std::string scratch_;
  std::unordered_map<uint32_t, std::unique_ptr<std::array<uint8_t, 1040>>> code_;
};
