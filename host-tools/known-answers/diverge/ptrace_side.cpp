#include "ptrace_side.h"

#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <elf.h>
#include <fcntl.h>
#include <fstream>
#include <iterator>
#include <sys/ptrace.h>
#include <sys/syscall.h>
#include <sys/uio.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

#include "instruction_info.h"

namespace {

// Where the registers lie in the FXSAVE image (the first 512 bytes of the
// XSAVE one), and the AVX upper halves in the XSAVE image's standard form,
// which the kernel gives that far when the processor has AVX.
constexpr size_t fx_fcw = 0, fx_fsw = 2, fx_mxcsr = 24, fx_st0 = 32, fx_xmm0 = 160;
constexpr size_t fx_bytes = 512;
constexpr size_t xsave_ymmh = 576;
constexpr size_t xsave_bytes = xsave_ymmh + size_t{16} * 16;

// ptrace(2), its address and data passed as the numbers they are here.
long trace(long request, pid_t pid, uintptr_t address, uintptr_t data) {
  return syscall(SYS_ptrace, request, static_cast<long>(pid), address, data);
}

uintptr_t address_of(iovec& v) {
  return reinterpret_cast<uintptr_t>(&v);
}

uint32_t word16(const uint8_t* p) {
  uint16_t v;
  std::memcpy(&v, p, 2);
  return v;
}

// A system call instruction may wait in the kernel as long as it likes:
// int $0x80, sysenter, syscall.
bool enters_kernel(const uint8_t* code) {
  return code && ((code[0] == 0xcd && code[1] == 0x80) ||
                  (code[0] == 0x0f && (code[1] == 0x34 || code[1] == 0x05)));
}

}  // namespace

ptrace_side::~ptrace_side() {
  end_program();
}

bool ptrace_side::open(const side_plan& plan, std::string& error) {
  role_ = plan.role;
  native_ = true;
  kind_ = stub_kind::ptrace;
  stdout_path_ = plan.folder + "/stdout";
  int exec_errno = 0;
  pid_ = start_process(plan.program, plan.env, plan.stdin_path, stdout_path_,
                       plan.folder + "/stderr", plan.processor, true, exec_errno);
  if (pid_ < 0) {
    error = role_ + ": vfork: " + std::strerror(errno);
    return false;
  }
  inferior_pid_ = pid_;
  int status = 0;
  may_wait_ = true;
  if (!wait_for_stop(20, status) || !WIFSTOPPED(status) || WSTOPSIG(status) != SIGTRAP) {
    error = role_ + ": " + plan.program[0] + " did not start natively";
    if (exec_errno) error += std::string(": ") + std::strerror(exec_errno);
    if (exec_errno == ENOEXEC)
      error += " (on a host that runs no i386 code, give the reference a tool: --reference TOOL)";
    end_program();
    return false;
  }
  // The program dies with the runner, however the runner ends.
  if (trace(PTRACE_SETOPTIONS, pid_, 0, PTRACE_O_EXITKILL) != 0) {
    error = role_ + ": PTRACE_SETOPTIONS: " + std::strerror(errno);
    end_program();
    return false;
  }
  mem_ = ::open(("/proc/" + std::to_string(pid_) + "/mem").c_str(), O_RDWR | O_CLOEXEC);
  if (mem_ < 0 || !receive_registers()) {
    error = role_ + ": its memory or registers cannot be read: " + failure + std::strerror(errno);
    end_program();
    return false;
  }
  // Every register is given; the layout says which there are.
  layout_.st0 = layout_.fctrl = layout_.fstat = layout_.xmm0 = layout_.mxcsr = 0;
  if (with_avx_) layout_.ymm0h = 0;
  return true;
}

void ptrace_side::end_program() {
  if (mem_ >= 0) ::close(mem_);
  mem_ = -1;
  if (pid_ <= 0) return;
  kill(-pid_, SIGKILL);
  kill(pid_, SIGKILL);
  int status;
  while (waitpid(pid_, &status, __WALL) == pid_)
    if (WIFEXITED(status) || WIFSIGNALED(status)) break;
  forget_started(pid_);
  pid_ = -1;
}

void ptrace_side::close_and_reap(double seconds) {
  // A program that runs on may end by itself; one stopped under us never will.
  int status;
  if (pid_ > 0 && !continued_) seconds = 0;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  while (pid_ > 0 && std::chrono::steady_clock::now() < until) {
    const pid_t r = waitpid(pid_, &status, WNOHANG | __WALL);
    if (r == pid_ && (WIFEXITED(status) || WIFSIGNALED(status))) {
      forget_started(pid_);
      pid_ = -1;
    } else if (r == pid_) {
      break;  // stopped: it would wait for us
    } else {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
  }
  end_program();
}

bool ptrace_side::resume(int request) {
  const int sig = pending_signal_;
  pending_signal_ = 0;
  if (trace(request, pid_, 0, sig) != 0) {
    failure = std::string("ptrace: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ptrace_side::send_step() {
  continued_ = false;
  const uint8_t* code = code_at(regs_.eip);
  may_wait_ = enters_kernel(code);
  // An instruction that goes on to the next in memory runs to an int3
  // there: the processor's single-step trap costs a round trip through a
  // virtual machine's monitor, where a breakpoint does not (and the program
  // never sees the trap flag).
  const unsigned length = code ? straight_line_length(code, 16) : 0;
  if (length && plant_step_trap(regs_.eip + length)) return resume(PTRACE_CONT);
  return resume(PTRACE_SINGLESTEP);
}

bool ptrace_side::plant_step_trap(uint32_t at) {
  const uint8_t int3 = 0xcc;
  if (breakpoints_.contains(at) || pread64(mem_, &step_trap_byte_, 1, at) != 1 ||
      pwrite64(mem_, &int3, 1, at) != 1)
    return false;
  step_trap_ = at;
  return true;
}

bool ptrace_side::send_continue() {
  continued_ = true;
  may_wait_ = true;
  return resume(PTRACE_CONT);
}

// A step of an instruction that does not enter the kernel ends at once:
// it is waited for in one blocking wait. Anything else is polled, up to
// the limit.
bool ptrace_side::wait_for_stop(double seconds, int& status) const {
  if (!may_wait_) return waitpid(pid_, &status, __WALL) == pid_;
  const auto until = std::chrono::steady_clock::now() + std::chrono::duration<double>(seconds);
  auto pause = std::chrono::microseconds(5);
  for (;;) {
    const pid_t r = waitpid(pid_, &status, WNOHANG | __WALL);
    if (r == pid_) return true;
    if (r < 0 || std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(pause);
    if (pause < std::chrono::milliseconds(5)) pause *= 2;
  }
}

stop_event ptrace_side::receive_stop(double seconds) {
  stop_event e;
  int status = 0;
  if (!wait_for_stop(seconds, status)) {
    failure = "no stop of the program in " + std::to_string(static_cast<int>(seconds)) + " s";
    return e;
  }
  if (WIFEXITED(status) || WIFSIGNALED(status)) {
    forget_started(pid_);
    pid_ = -1;
    step_trap_ = 0;
    e.what = WIFEXITED(status) ? stop_event::exited : stop_event::killed;
    e.number = WIFEXITED(status) ? WEXITSTATUS(status) : WTERMSIG(status);
    return e;
  }
  // The program's own byte back where the step's int3 was.
  const uint32_t trap = step_trap_;
  step_trap_ = 0;
  if (trap && pwrite64(mem_, &step_trap_byte_, 1, trap) != 1) {
    failure = "the byte under a step's int3 could not be put back";
    return e;
  }
  e.number = WSTOPSIG(status);
  if (e.number != SIGTRAP) {
    e.what = stop_event::signalled;
    pending_signal_ = e.number;
    return e;
  }
  e.what = stop_event::trapped;
  // After an int3 (a breakpoint's, or the step's), the program goes on at
  // the int3's address.
  if (!trap && !continued_) return e;
  if (!read_general_registers()) {
    e.what = stop_event::lost;
    return e;
  }
  general_read_ = true;
  if ((trap && regs_.eip == trap + 1) || (continued_ && breakpoints_.contains(regs_.eip - 1))) {
    --regs_.eip;
    iovec v{&regs_, sizeof regs_};
    if (trace(PTRACE_SETREGSET, pid_, NT_PRSTATUS, address_of(v)) != 0) e.what = stop_event::lost;
  }
  return e;
}

bool ptrace_side::read_general_registers() {
  iovec v{&regs_, sizeof regs_};
  if (trace(PTRACE_GETREGSET, pid_, NT_PRSTATUS, address_of(v)) != 0 || v.iov_len != sizeof regs_) {
    failure = std::string("the registers: ") + std::strerror(errno);
    return false;
  }
  return true;
}

bool ptrace_side::read_vector_registers() {
  if (vector_state_.empty()) vector_state_.assign(xsave_bytes, 0);
  iovec v{};
  if (xsave_) {
    v = {vector_state_.data(), xsave_bytes};
    xsave_ =
        trace(PTRACE_GETREGSET, pid_, NT_X86_XSTATE, address_of(v)) == 0 && v.iov_len >= fx_bytes;
    with_avx_ = xsave_ && v.iov_len == xsave_bytes;
  }
  if (!xsave_) {
    v = {vector_state_.data(), fx_bytes};
    if (trace(PTRACE_GETREGSET, pid_, NT_PRXFPREG, address_of(v)) != 0) {
      failure = std::string("the x87 and SSE registers: ") + std::strerror(errno);
      return false;
    }
  }
  return true;
}

bool ptrace_side::receive_registers() {
  // The general registers may have been read at the stop already.
  const bool general = general_read_ || read_general_registers();
  general_read_ = false;
  if (!general || !read_vector_registers()) return false;
  const i386_register_set& r = regs_;
  const uint32_t gprs[GPR_COUNT] = {r.eax, r.ecx, r.edx, r.ebx, r.esp, r.ebp, r.esi, r.edi};
  std::memcpy(state.gpr, gprs, sizeof gprs);
  state.eip = r.eip;
  state.eflags = r.eflags;
  const uint8_t* fx = vector_state_.data();
  state.fctrl = word16(fx + fx_fcw);
  state.fstat = word16(fx + fx_fsw);
  for (size_t i = 0; i < 8; ++i)
    std::memcpy(state.st[i], fx + fx_st0 + 16 * i, 10);
  std::memcpy(state.xmm, fx + fx_xmm0, sizeof state.xmm);
  std::memcpy(&state.mxcsr, fx + fx_mxcsr, 4);
  if (layout_.has_ymm()) std::memcpy(state.ymmh, fx + xsave_ymmh, sizeof state.ymmh);
  return true;
}

bool ptrace_side::read_memory(uint32_t address, uint8_t* out, size_t count) {
  if (pread64(mem_, out, count, address) != static_cast<ssize_t>(count)) return false;
  // The program's own bytes where a breakpoint sits.
  for (auto at = breakpoints_.lower_bound(address);
       at != breakpoints_.end() && at->first - address < count; ++at)
    out[at->first - address] = at->second;
  return true;
}

bool ptrace_side::write_memory(uint32_t address, const uint8_t* bytes, size_t count) {
  if (pwrite64(mem_, bytes, count, address) == static_cast<ssize_t>(count)) return true;
  char at[32];
  std::snprintf(at, sizeof at, "memory at 0x%08x", address);
  failure = std::string(at) + " cannot be written: " + std::strerror(errno);
  return false;
}

bool ptrace_side::write_register(int number, uint32_t value) {
  i386_register_set& r = regs_;
  uint32_t* const fields[] = {&r.eax, &r.ecx, &r.edx, &r.ebx, &r.esp,
                              &r.ebp, &r.esi, &r.edi, &r.eip, &r.eflags};
  if (number < 0 || number > 9) return false;
  *fields[number] = value;
  iovec v{&regs_, sizeof regs_};
  if (trace(PTRACE_SETREGSET, pid_, NT_PRSTATUS, address_of(v)) != 0) {
    failure = "register " + std::to_string(number) + ": " + std::strerror(errno);
    return false;
  }
  (number == 9 ? state.eflags : number == 8 ? state.eip : state.gpr[number]) = value;
  return true;
}

bool ptrace_side::set_breakpoint(uint32_t address, bool insert) {
  const auto at = breakpoints_.find(address);
  if (!insert) {
    if (at == breakpoints_.end()) return true;
    const uint8_t original = at->second;
    breakpoints_.erase(at);
    return write_memory(address, &original, 1);
  }
  if (at != breakpoints_.end()) return true;
  uint8_t original;
  const uint8_t int3 = 0xcc;
  if (pread64(mem_, &original, 1, address) != 1 || !write_memory(address, &int3, 1)) return false;
  breakpoints_[address] = original;
  return true;
}

std::vector<uint8_t> ptrace_side::read_auxv() {
  std::ifstream in("/proc/" + std::to_string(pid_) + "/auxv", std::ios::binary);
  return std::vector<uint8_t>((std::istreambuf_iterator<char>(in)),
                              std::istreambuf_iterator<char>());
}
