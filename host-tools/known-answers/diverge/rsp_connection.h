// One connection to a GDB remote stub: packets out and in, with the
// protocol's framing, acknowledgements, run-length encoding and escapes.
// The buffers are kept between packets, so a lockstep step allocates
// nothing once they have grown to the largest reply.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

class rsp_connection {
 public:
  rsp_connection() = default;
  rsp_connection(const rsp_connection&) = delete;
  rsp_connection& operator=(const rsp_connection&) = delete;
  ~rsp_connection();

  // Connects to 127.0.0.1:port, retrying until `seconds` have passed
  // (the stub may not be listening yet); false with `error`.
  bool connect_local(int port, double seconds, std::string& error);
  void close();

  // Sends one packet without waiting for its reply.
  bool send(std::string_view payload);
  // Waits for the next packet (up to `seconds`) and leaves its decoded
  // payload in reply(); false when the stub closed the connection or was
  // silent.
  bool receive(double seconds = 60);
  const std::string& reply() const { return reply_; }
  // send + receive.
  bool request(std::string_view payload, double seconds = 60);

  // Asks the stub to stop sending and expecting acknowledgements.
  void try_no_ack_mode();
  const std::string& failure() const { return failure_; }

 private:
  bool fill(double seconds);
  int fd_ = -1;
  bool acks_ = true;
  std::string out_;
  std::string in_;  // bytes received and not yet consumed
  size_t in_pos_ = 0;
  std::string reply_;
  std::string failure_;
};

// Hex helpers of the protocol's little-endian register and memory images.
int hex_digit(char c);
bool hex_to_bytes(std::string_view hex, uint8_t* out, size_t count);
void append_hex(std::string& out, const uint8_t* bytes, size_t count);
void append_hex_number(std::string& out, uint64_t value);
