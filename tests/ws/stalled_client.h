#pragma once
// A WebSocket client that registers and then never reads: it shakes hands
// and writes by hand over a socket with a tiny receive buffer, so that the
// service's queue for it fills up soon.

#include <cstdint>
#include <string>

namespace korvex::test {

class stalled_client {
 public:
  // Connects to 127.0.0.1:port, upgrades to /v1/ws and sends `message` as
  // one text frame; throws std::runtime_error on failure.
  stalled_client(std::uint16_t port, const std::string& message);
  ~stalled_client();
  stalled_client(const stalled_client&) = delete;
  stalled_client& operator=(const stalled_client&) = delete;

 private:
  int socket_ = -1;
};

}  // namespace korvex::test
