// A side under a GDB stub, connected: its stub's session (start-up
// handshake, registers, memory, steps and breakpoints).
#pragma once

#include <cstdint>
#include <string>
#include <vector>

#include "lockstep_side.h"
#include "rsp_connection.h"

class stub_side final : public lockstep_side {
 public:
  // Launches the plan and connects, choosing another port when the stub
  // could not open the first one; reads the first stop and the register
  // layout.
  bool open(const side_plan& plan, std::string& error) override;
  void close_and_reap(double seconds) override;

  bool send_step() override { return conn_.send(step_packet_); }
  bool send_continue() override { return conn_.send(continue_packet_); }
  bool send_read_registers() override { return conn_.send("g"); }
  stop_event receive_stop(double seconds = 300) override;
  bool receive_registers() override;

  bool read_memory(uint32_t address, uint8_t* out, size_t count) override;
  bool write_memory(uint32_t address, const uint8_t* bytes, size_t count) override;
  bool write_eax(uint32_t value) override;
  bool set_breakpoint(uint32_t address, bool insert) override;
  std::vector<uint8_t> read_auxv() override;

 private:
  bool handshake(std::string& error);
  std::string read_xfer(const std::string& object, const std::string& annex);

  rsp_connection conn_;
  std::vector<uint8_t> raw_;
  std::string step_packet_ = "s", continue_packet_ = "c";
  std::string scratch_;
};
