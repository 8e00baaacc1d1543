// The native side, traced by the runner itself (ptrace(2)): a step is a
// continue to an int3 after a straight-line instruction, else one
// PTRACE_SINGLESTEP, and one wait; its registers two PTRACE_GETREGSET
// requests in the program's own (i386) view, its memory read and written
// through /proc/PID/mem. Every thread is traced (each stops on its own):
// only the thread selected runs, so that its threads run one at a time in
// the order lockstep picks. No stub's round trip stands between lockstep and
// the native program, which steps many times faster than under a stub.
#pragma once

#include <cstdint>
#include <map>
#include <string>
#include <vector>

#include "side.h"

// The kernel's i386 register set, as PTRACE_GETREGSET gives it for
// NT_PRSTATUS of a 32-bit program, whatever the tracer's word size.
struct i386_register_set {
  uint32_t ebx, ecx, edx, esi, edi, ebp, eax;
  uint32_t ds, es, fs, gs, orig_eax, eip, cs, eflags, esp, ss;
};

class ptrace_side final : public side {
 public:
  ~ptrace_side() override;

  // Starts the program traced, stopped at its first instruction.
  bool open(const side_plan& plan, std::string& error) override;
  void close_and_reap(double seconds) override;

  bool send_step() override;
  bool send_continue() override;
  bool send_run_free() override;
  bool send_read_registers() override { return true; }  // read when received
  stop_event receive_stop(double seconds = 300) override;
  bool receive_registers() override;

  bool read_memory(uint32_t address, uint8_t* out, size_t count) override;
  bool write_memory(uint32_t address, const uint8_t* bytes, size_t count) override;
  bool write_register(int number, uint32_t value) override;
  bool set_breakpoint(uint32_t address, bool insert) override;
  std::vector<uint8_t> read_auxv() override;

  size_t thread_count() const override { return threads_.size(); }
  bool select_thread(size_t index) override;
  bool thread_ended() const override { return threads_[current_] < 0; }

  std::vector<pid_t> processes() const override { return {pid_}; }
  const std::string& stdout_path() const override { return stdout_path_; }

 private:
  bool resume(int request);
  bool wait_for_stop(double seconds, int& status);
  bool poll_thread(size_t index, int& status);
  bool follow_clone();
  stop_event run_free_to_end(double seconds);
  pid_t tid() const { return threads_[current_]; }
  bool plant_step_trap(uint32_t at);
  bool read_general_registers();
  bool read_vector_registers();
  void end_program();

  pid_t pid_ = -1;                // the program, leader of its process group; -1 once reaped
  std::vector<pid_t> threads_;    // in creation order, the leader first; -1: ended
  size_t current_ = 0;            // the thread stepped
  std::map<pid_t, int> stashed_;  // stops of threads other than the one awaited
  uint32_t call_number_ = 0;      // the system call the last step made, if it made one
  bool free_ = false;             // every thread runs on unwatched
  std::string stdout_path_;
  int mem_ = -1;  // /proc/PID/mem
  i386_register_set regs_{};
  std::vector<uint8_t> vector_state_;        // the XSAVE image (or FXSAVE's, without AVX)
  bool xsave_ = true;                        // the kernel gives the XSAVE image
  bool with_avx_ = false;                    // with the AVX upper halves
  std::map<uint32_t, uint8_t> breakpoints_;  // address: the byte its int3 replaced
  uint32_t step_trap_ = 0;                   // where the step's int3 is, 0: none
  uint8_t step_trap_byte_ = 0;               // the byte it replaced
  bool general_read_ = false;                // the general registers were read at the stop
  int pending_signal_ = 0;                   // the signal it stopped on, delivered when it runs on
  bool may_wait_ = false;   // the last request may wait in the kernel: a continue, a system call
  bool continued_ = false;  // the last request was a continue (a stop may be a breakpoint)
};
