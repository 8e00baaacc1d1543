// One side of a lockstep run, as lockstep sees it: started and connected,
// stepped and continued (each request split from its answer, so that both
// sides are asked before either is awaited), its registers and memory read
// and written. Two kinds: a tool's GDB stub's session (stub_side.h), and a
// native program traced by the runner itself (ptrace_side.h).
#pragma once

#include <array>
#include <cstdint>
#include <memory>
#include <string>
#include <sys/types.h>
#include <unordered_map>
#include <vector>

#include "register_model.h"
#include "stub_launch.h"

// How a side last stopped.
struct stop_event {
  enum { trapped, signalled, exited, killed, lost } what = lost;
  int number = 0;  // the signal, or the exit status
};

// "exit 0", "killed by SIGKILL", "stopped by SIGSEGV", ...
std::string describe_event(const stop_event& e);

class side {
 public:
  side() = default;
  side(const side&) = delete;
  side& operator=(const side&) = delete;
  virtual ~side() = default;

  // Starts the plan's program stopped at its first instruction; reads its
  // registers and their layout.
  virtual bool open(const side_plan& plan, std::string& error) = 0;
  // Waits up to `seconds` for the side to end, then ends it.
  virtual void close_and_reap(double seconds) = 0;

  virtual bool send_step() = 0;
  // The thread stepped goes on to a breakpoint; the others stay stopped
  // where the side can keep them so.
  virtual bool send_continue() = 0;
  // Every thread runs on, unwatched, to the program's end.
  virtual bool send_run_free() { return send_continue(); }
  virtual bool send_read_registers() = 0;
  virtual stop_event receive_stop(double seconds = 300) = 0;
  virtual bool receive_registers() = 0;  // into `state`

  virtual bool read_memory(uint32_t address, uint8_t* out, size_t count) = 0;
  virtual bool write_memory(uint32_t address, const uint8_t* bytes, size_t count) = 0;
  // A core register, numbered as the state's: 0-7 the general registers
  // (gpr_index), 8 eip, 9 eflags.
  virtual bool write_register(int number, uint32_t value) = 0;
  virtual bool set_breakpoint(uint32_t address, bool insert) = 0;
  virtual std::vector<uint8_t> read_auxv() = 0;

  // Threads. The thread the last stop was in, as the stub names it ("":
  // not named).
  virtual const std::string& stopped_thread() const { return no_thread_; }
  // A side that runs the thread it is told to: its threads in creation
  // order (0 the first), the one stepped and read chosen by select_thread;
  // a thread that ended stays counted, and thread_ended() says so.
  virtual size_t thread_count() const { return 1; }
  virtual bool select_thread(size_t index) { return index == 0; }
  virtual bool thread_ended() const { return false; }
  // Whether the thread the stub names so is still there.
  virtual bool thread_alive(const std::string& /*name*/) { return true; }

  const std::string& role() const { return role_; }
  stub_kind kind() const { return kind_; }
  bool native() const { return native_; }             // the program runs on the processor itself
  int inferior_pid() const { return inferior_pid_; }  // -1: not known
  const register_layout& layout() const { return layout_; }
  void read_x87_as_logical() { layout_.x87_physical = false; }
  // The processes that run the side (stub, helper, program), and where its
  // standard output went.
  virtual std::vector<pid_t> processes() const = 0;
  virtual const std::string& stdout_path() const = 0;

  // Up to 16 bytes of code at `address`, from a cache of the side's
  // memory (code does not change under us).
  const uint8_t* code_at(uint32_t address);

  machine_state state{};
  std::string failure;  // why the last request failed

 protected:
  std::string role_;
  stub_kind kind_ = stub_kind::ptrace;
  bool native_ = false;
  int inferior_pid_ = -1;
  register_layout layout_;
  std::string no_thread_;

 private:
  std::unordered_map<uint32_t, std::unique_ptr<std::array<uint8_t, 1040>>> code_;
};
