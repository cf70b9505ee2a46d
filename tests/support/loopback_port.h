#pragma once
// TCP ports on 127.0.0.1 for tests that start servers.

#include <cstdint>

namespace korvex::test {

// Listens on 127.0.0.1 at a port the system picks, until destroyed; while
// it lives, nobody else can listen on that port.
class loopback_listener {
 public:
  loopback_listener();
  ~loopback_listener();
  loopback_listener(const loopback_listener&) = delete;
  loopback_listener& operator=(const loopback_listener&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  int socket_ = -1;
  std::uint16_t port_ = 0;
};

// A port that was free a moment ago (the system's next ephemeral port is
// not handed out again soon, so a server started at once gets it).
std::uint16_t free_loopback_port();

}  // namespace korvex::test
