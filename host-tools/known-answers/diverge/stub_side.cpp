/*
 * Drives a tool's stub over the GDB remote protocol. open launches the tool and connects, and
 * handshake then learns which step packets it takes and how its register reply is laid out; the
 * later register reads depend on that layout. Requests are built in scratch_ and answered in
 * conn_'s reply, which the next exchange replaces, so whatever is needed from a reply is taken out
 * first. When an exchange breaks down, lost() records why and tries to collect the stub's exit
 * status.
 */
#include "stub_side.h"

#include <csignal>
#include <cstring>
#include <sys/wait.h>
#include <unistd.h>

namespace {

// Stops at the first character that is not a hex digit and puts its place in `end`: "1f;" gives 31
// and place 2. No digits give 0, and beyond eight only the low 32 bits remain.
uint32_t hex_number(const std::string& s, size_t from = 0, size_t* end = nullptr) {
  uint32_t v = 0;
  size_t i = from;
  for (; i < s.size() && hex_digit(s[i]) >= 0; ++i)
    v = v << 4 | hex_digit(s[i]);
  if (end) *end = i;
  return v;
}

}  // namespace

bool stub_side::open(const side_plan& plan, std::string& error) {
  role_ = plan.role;
  native_ = plan.tool.empty();
  stub_kind kind;
  if (!stub_for(plan, kind, error)) return false;
  kind_ = kind;
  // For a name without a slash, rfind gives npos, and npos + 1 is 0, so the whole name is kept.
  tool_ = plan.tool[0].substr(plan.tool[0].rfind('/') + 1);
  // Each attempt launches the tool again on a new port, since the earlier one may have been taken
  // before the stub opened it.
  for (int attempt = 0; attempt < 5; ++attempt) {
    if (!launch_side(plan, kind, proc_, error)) return false;
    std::string why;
    // valgrind starts slowly; others open their port at once.
    double patience = kind == stub_kind::valgrind ? 60 : 20;
    bool connected = false;
    // `waited` counts tries of half a second, not measured time: up to 120 for valgrind and 40 for
    // the others.
    for (double waited = 0; waited < patience && !connected; waited += 0.5) {
      connected = conn_.connect_local(proc_.port, 0.5, why);
      int wait_status;
      if (!connected && waitpid(proc_.pid, &wait_status, WNOHANG) == proc_.pid) {
        forget_started(proc_.pid);
        proc_.pid = -1;
        break;  // the stub died: most likely its port was taken meanwhile
      }
    }
    // Only a failed connection is tried again; a handshake that fails ends open.
    if (connected) return handshake(error);
    close_and_reap(1);
    error = plan.role + ": the " + stub_kind_name(kind) + " stub did not open (" + why +
            "); its standard error is in " + proc_.stderr_path;
  }
  return false;
}

bool stub_side::handshake(std::string& error) {
  auto fail = [&](const std::string& what) {
    error = role_ + " (" + stub_kind_name(proc_.kind) + "): " + what + ": " + conn_.failure();
    return false;
  };
  if (!conn_.request("qSupported:multiprocess+;swbreak+;xmlRegisters=i386"))
    return fail("no answer to qSupported");
  // Kept in a variable because the reply is replaced by the next exchange.
  const bool no_ack = conn_.reply().find("QStartNoAckMode+") != std::string::npos;
  if (no_ack) conn_.try_no_ack_mode();
  if (!conn_.request("?")) return fail("no first stop");
  const std::string& stop = conn_.reply();
  // The process number follows "thread:p" in hex: "thread:p1a.1" gives 26. A stop without that
  // form leaves inferior_pid_ as it was.
  size_t p = stop.find("thread:p");
  if (p != std::string::npos) inferior_pid_ = static_cast<int>(hex_number(stop, p + 8));
  if (conn_.request("vCont?") && conn_.reply().find(";s") != std::string::npos) {
    step_packet_ = "vCont;s";
    continue_packet_ = "vCont;c";
  }
  std::string xml;
  std::string top = read_xfer("features", "target.xml");
  xml = top;
  // target.xml may only name other files that hold the registers. Each one named is fetched and
  // appended; only the top file is searched, so names inside those files are not followed.
  for (size_t at = 0; (at = top.find("href=\"", at)) != std::string::npos;) {
    at += 6;
    xml += read_xfer("features", top.substr(at, top.find('"', at) - at));
  }
  if (!conn_.request("g")) return fail("no registers");
  const size_t g_bytes = conn_.reply().size() / 2;
  layout_ = layout_from(xml, g_bytes,
                        proc_.kind == stub_kind::qemu_user || proc_.kind == stub_kind::valgrind);
  raw_.assign(g_bytes, 0);
  // 40 bytes are ten registers of four bytes: the eight general ones, eip and eflags. On success
  // `state` already holds the registers of the first stop.
  if (g_bytes < 40 || !read_state(conn_.reply(), layout_, raw_.data(), state))
    return fail("a register reply too short to hold the core registers");
  return true;
}

// Reads the object in pieces of at most 0x800 bytes, each asked for at the offset reached so far.
// 'm' before the data means more follows, 'l' that it is the last. A refusal ends the loop with
// what has come so far, which is empty for an object the stub does not offer.
std::string stub_side::read_xfer(const std::string& object, const std::string& annex) {
  std::string out;
  for (;;) {
    std::string q = "qXfer:" + object;
    q.append(":read:").append(annex).append(":");
    append_hex_number(q, out.size());
    q += ",800";
    if (!conn_.request(q) || conn_.reply().empty() ||
        (conn_.reply()[0] != 'm' && conn_.reply()[0] != 'l'))
      return out;
    out.append(conn_.reply(), 1);
    if (conn_.reply()[0] == 'l') return out;
  }
}

std::vector<uint8_t> stub_side::read_auxv() {
  std::string bytes = read_xfer("auxv", "");
  return std::vector<uint8_t>(bytes.begin(), bytes.end());
}

void stub_side::close_and_reap(double seconds) {
  conn_.close();
  finish_side(proc_, seconds);
}

bool stub_side::sent(const std::string& packet) {
  if (conn_.send(packet)) return true;
  lost();
  return false;
}

// Sends the packet the caller has built in scratch_. Any answer but "OK" is a refusal, including
// the empty one by which a stub says it does not know the packet.
bool stub_side::done(const char* what) {
  if (!conn_.request(scratch_)) {
    lost();
    return false;
  }
  if (conn_.reply() == "OK") return true;
  failure = std::string(what) + " refused: " + conn_.reply().substr(0, 40);
  return false;
}

void stub_side::lost() {
  failure = conn_.failure();
  if (failure.empty()) failure = "the stub closed the connection";
  // A stub that closed its end is on its way out: up to 5 s for its status
  // (its descriptors close before its last thread has gone, and on a
  // loaded machine that last thread may wait a while for a processor).
  int status = 0;
  for (int waited = 0; proc_.pid > 0 && waited < 500; ++waited) {
    // Collecting the status here also sets the pid to -1, so that finish_side will not wait for or
    // kill that number later.
    if (waitpid(proc_.pid, &status, WNOHANG) == proc_.pid) {
      forget_started(proc_.pid);
      proc_.pid = -1;
      if (WIFSIGNALED(status))
        failure += std::string("; the stub (") + tool_ + ") was killed by SIG" +
                   sigabbrev_np(WTERMSIG(status));
      else
        failure +=
            "; the stub (" + tool_ + ") ended with status " + std::to_string(WEXITSTATUS(status));
      return;
    }
    usleep(10000);
  }
}

stop_event stub_side::receive_stop(double seconds) {
  stop_event e;
  if (!conn_.receive(seconds)) {
    lost();
    return e;
  }
  const std::string& r = conn_.reply();
  if (r.empty()) return e;
  // The digits end at the first other character, so "W2a;process:1f" gives 42.
  uint32_t n = hex_number(r, 1);
  switch (r[0]) {
    case 'T':
    case 'S':
      if (const size_t at = r.find("thread:"); at != std::string::npos)
        stopped_thread_.assign(r, at + 7, r.find(';', at) - at - 7);
      // Exactly two digits are the signal; what follows may be hex too. "T0508:..." is signal 5,
      // where reading on would give 0x508.
      e.number = static_cast<int>(hex_number(r.substr(1, 2)));
      e.what = e.number == SIGTRAP ? stop_event::trapped : stop_event::signalled;
      break;
    case 'W':
      e.what = stop_event::exited;
      e.number = static_cast<int>(n);
      break;
    case 'X':
      e.what = stop_event::killed;
      e.number = static_cast<int>(n);
      break;
    default:
      failure = "an unexpected stop reply: " + r.substr(0, 40);
      break;
  }
  return e;
}

// Sends nothing: the request for the registers must already be on its way, and its reply must be
// the next to arrive.
bool stub_side::receive_registers() {
  if (!conn_.receive()) {
    lost();
    return false;
  }
  if (!read_state(conn_.reply(), layout_, raw_.data(), state)) {
    failure = "a short register reply: " + conn_.reply().substr(0, 40);
    return false;
  }
  return true;
}

// Asks for at most 1024 bytes at a time, so 3000 bytes take reads of 1024, 1024 and 952. On
// failure the pieces already read stay in `out`; a count of 0 succeeds without a packet.
bool stub_side::read_memory(uint32_t address, uint8_t* out, size_t count) {
  while (count) {
    size_t chunk = count < 1024 ? count : 1024;
    scratch_ = "m";
    append_hex_number(scratch_, address);
    scratch_ += ',';
    append_hex_number(scratch_, chunk);
    // An error reply ("E01") is shorter than the bytes asked for.
    if (!conn_.request(scratch_)) {
      lost();
      return false;
    }
    if (conn_.reply().size() < 2 * chunk) {
      failure = "a memory read refused: " + conn_.reply().substr(0, 40);
      return false;
    }
    hex_to_bytes(conn_.reply(), out, chunk);
    out += chunk;
    address += chunk;
    count -= chunk;
  }
  return true;
}

bool stub_side::write_memory(uint32_t address, const uint8_t* bytes, size_t count) {
  scratch_ = "M";
  append_hex_number(scratch_, address);
  scratch_ += ',';
  append_hex_number(scratch_, count);
  scratch_ += ':';
  append_hex(scratch_, bytes, count);
  return done("a memory write");
}

// Numbers 0 to 7 are the general registers, 8 is eip and 9 eflags. The value goes out in memory
// order, so on a little-endian host 0x1234 is sent as "34120000". `state` changes only after the
// stub's "OK", which keeps the two alike.
bool stub_side::write_register(int number, uint32_t value) {
  scratch_ = "P";
  append_hex_number(scratch_, static_cast<uint32_t>(number));
  scratch_ += '=';
  append_hex(scratch_, reinterpret_cast<const uint8_t*>(&value), 4);
  if (!done("a register write")) return false;
  (number == 9 ? state.eflags : number == 8 ? state.eip : state.gpr[number]) = value;
  return true;
}

// Type 0 is a software breakpoint, and the length 1 is that of x86's one-byte breakpoint
// instruction. Removal must give the same address.
bool stub_side::set_breakpoint(uint32_t address, bool insert) {
  scratch_ = insert ? "Z0," : "z0,";
  append_hex_number(scratch_, address);
  scratch_ += ",1";
  return done("a breakpoint");
}
