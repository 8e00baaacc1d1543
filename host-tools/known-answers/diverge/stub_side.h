// A side through its tool's GDB stub (qemu-user, valgrind, a tool's
// own): the stub's session (start-up handshake, registers, memory, steps
// and breakpoints) over its remote protocol.
#pragma once

#include <string>
#include <vector>

#include "rsp_connection.h"
#include "side.h"

class stub_side final : public side {
 public:
  // Launches the plan and connects, choosing another port when the stub
  // could not open the first one; reads the first stop and the register
  // layout.
  bool open(const side_plan& plan, std::string& error) override;
  void close_and_reap(double seconds) override;

  bool send_step() override { return sent(step_packet_); }
  bool send_continue() override { return sent(continue_packet_); }
  bool send_read_registers() override { return sent("g"); }
  stop_event receive_stop(double seconds = 300) override;
  bool receive_registers() override;

  bool read_memory(uint32_t address, uint8_t* out, size_t count) override;
  bool write_memory(uint32_t address, const uint8_t* bytes, size_t count) override;
  bool write_register(int number, uint32_t value) override;
  bool set_breakpoint(uint32_t address, bool insert) override;
  std::vector<uint8_t> read_auxv() override;

  const std::string& stopped_thread() const override { return stopped_thread_; }
  bool thread_alive(const std::string& name) override {
    return !conn_.request("T" + name) || conn_.reply() == "OK";
  }

  std::vector<pid_t> processes() const override { return {proc_.pid, proc_.helper, inferior_pid_}; }
  const std::string& stdout_path() const override { return proc_.stdout_path; }

 private:
  bool handshake(std::string& error);
  bool sent(const std::string& packet);
  // The scratch request answered "OK"; else the failure says why: the
  // connection lost, or `what` refused with the stub's reply.
  bool done(const char* what);
  // The connection failed: why, with how the stub ended if it did.
  void lost();
  std::string read_xfer(const std::string& object, const std::string& annex);

  launched_side proc_;
  std::string tool_;  // the tool's file name, for messages
  rsp_connection conn_;
  std::vector<uint8_t> raw_;
  std::string step_packet_ = "s", continue_packet_ = "c";
  std::string scratch_;
  std::string stopped_thread_;
};
