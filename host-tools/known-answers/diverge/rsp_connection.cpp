/*
 * Talks to a stub over loopback TCP in packets of the form $payload#checksum. send frames and
 * writes a payload; receive scans in_ from in_pos_, has fill append more bytes when a packet is
 * incomplete, and decodes it into reply_. Bytes that follow a packet stay in in_ for the next
 * receive. connect_local has to succeed first, since send and receive return false while fd_ is
 * negative.
 */
#include "rsp_connection.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace {

double now_seconds() {
  using namespace std::chrono;
  return duration<double>(steady_clock::now().time_since_epoch()).count();
}

}  // namespace

int hex_digit(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

bool hex_to_bytes(std::string_view hex, uint8_t* out, size_t count) {
  // Longer text is accepted, and what follows the first 2 * count characters is ignored.
  if (hex.size() < 2 * count) return false;
  for (size_t i = 0; i < count; ++i) {
    int hi = hex_digit(hex[2 * i]), lo = hex_digit(hex[2 * i + 1]);
    // A stub marks a register it cannot read with "xx"; it reads as 0.
    if (hi < 0 || lo < 0) hi = lo = 0;
    out[i] = static_cast<uint8_t>(hi << 4 | lo);
  }
  return true;
}

void append_hex(std::string& out, const uint8_t* bytes, size_t count) {
  static const char digits[] = "0123456789abcdef";
  for (size_t i = 0; i < count; ++i) {
    out += digits[bytes[i] >> 4];
    out += digits[bytes[i] & 15];
  }
}

void append_hex_number(std::string& out, uint64_t value) {
  // Sixteen hex digits and the terminator are the most a 64-bit value needs.
  char text[24];
  int n = std::snprintf(text, sizeof text, "%llx", static_cast<unsigned long long>(value));
  out.append(text, n);
}

rsp_connection::~rsp_connection() {
  close();
}

void rsp_connection::close() {
  if (fd_ >= 0) ::close(fd_);
  // Makes a second close do nothing, such as the destructor's after an explicit one.
  fd_ = -1;
}

bool rsp_connection::connect_local(int port, double seconds, std::string& error) {
  const double until = now_seconds() + seconds;
  for (;;) {
    // Each attempt takes a new socket, because one whose connect failed cannot portably be used
    // again.
    int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0) {
      error = std::string("socket: ") + std::strerror(errno);
      return false;
    }
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(port));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0) {
      int one = 1;
      // Sends small packets at once; otherwise the kernel may hold one back until earlier data is
      // acknowledged.
      setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
      fd_ = fd;
      in_.clear();
      in_pos_ = 0;
      return true;
    }
    // Saved here because closing the socket may overwrite errno.
    int e = errno;
    ::close(fd);
    // Tested after the attempt, so even a limit of 0 seconds tries once.
    if (now_seconds() > until) {
      error = "no stub listening on port " + std::to_string(port) + " (" + std::strerror(e) + ")";
      return false;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

bool rsp_connection::send(std::string_view payload) {
  if (fd_ < 0) return false;
  unsigned sum = 0;
  for (char c : payload)
    sum += static_cast<unsigned char>(c);
  out_.clear();
  out_ += '$';
  out_.append(payload);
  out_ += '#';
  // The checksum is the payload's byte sum modulo 256: "OK" is 0x4f + 0x4b = 0x9a, sent as
  // "$OK#9a".
  uint8_t check = static_cast<uint8_t>(sum);
  append_hex(out_, &check, 1);
  size_t done = 0;
  while (done < out_.size()) {
    // May take only part of the packet, hence the loop. MSG_NOSIGNAL makes a closed peer an error
    // return instead of a SIGPIPE.
    ssize_t n = ::send(fd_, out_.data() + done, out_.size() - done, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) {
      failure_ = "the stub closed the connection";
      return false;
    }
    done += n;
  }
  return true;
}

bool rsp_connection::fill(double seconds) {
  // The buffer is emptied only once it is all consumed. While receive waits for the rest of a
  // packet, in_pos_ stays on its '$', so the index it holds remains valid.
  if (in_pos_ == in_.size()) {
    in_.clear();
    in_pos_ = 0;
  }
  pollfd p{fd_, POLLIN, 0};
  int r;
  do
    r = poll(&p, 1, static_cast<int>(seconds * 1000));
  while (r < 0 && errno == EINTR);
  if (r == 0) {
    failure_ = "the stub did not answer in " + std::to_string(static_cast<int>(seconds)) + " s";
    return false;
  }
  char chunk[65536];
  ssize_t n;
  do
    n = ::recv(fd_, chunk, sizeof chunk, 0);
  while (n < 0 && errno == EINTR);
  if (n <= 0) {
    failure_ = "the stub closed the connection";
    return false;
  }
  in_.append(chunk, n);
  return true;
}

bool rsp_connection::receive(double seconds) {
  if (fd_ < 0) return false;
  // Skip acknowledgements and noise up to the packet's start.
  for (;;) {
    while (in_pos_ < in_.size() && in_[in_pos_] != '$')
      ++in_pos_;
    if (in_pos_ < in_.size()) break;
    if (!fill(seconds)) return false;
  }
  size_t start = in_pos_ + 1, end;
  for (;;) {
    end = in_.find('#', start);
    // The packet is complete only when both checksum digits after the '#' have arrived.
    if (end != std::string::npos && end + 2 < in_.size()) break;
    if (!fill(seconds)) return false;
  }
  reply_.clear();
  for (size_t i = start; i < end; ++i) {
    char c = in_[i];
    if (c == '}' && i + 1 < end) {
      // An escaped byte is sent xor 0x20: '}' then 0x03 gives '#'.
      reply_ += static_cast<char>(in_[++i] ^ 0x20);
    } else if (c == '*' && i + 1 < end && !reply_.empty()) {
      // The count is sent as a character 29 above it: in "0* " the space (32) adds 3 copies,
      // giving "0000".
      reply_.append(static_cast<size_t>(static_cast<unsigned char>(in_[++i]) - 29), reply_.back());
    } else {
      reply_ += c;
    }
  }
  // Steps over the '#' and the two checksum digits.
  in_pos_ = end + 3;
  if (acks_) ::send(fd_, "+", 1, MSG_NOSIGNAL);
  return true;
}

bool rsp_connection::request(std::string_view payload, double seconds) {
  return send(payload) && receive(seconds);
}

void rsp_connection::try_no_ack_mode() {
  // Cleared only after receive has returned, so the "OK" itself is still acknowledged.
  if (request("QStartNoAckMode") && reply_ == "OK") acks_ = false;
}
