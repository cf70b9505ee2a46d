#pragma once
// nginx in front of the service, as deployments put it: it passes
// WebSocket upgrades through to 127.0.0.1:upstream and cuts a connection
// on which the upstream has sent nothing for `read_timeout`.

#include "support/process.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>

namespace korvex::test {

class reverse_proxy {
 public:
  // Starts nginx on a free loopback port and waits until it accepts
  // connections; throws std::runtime_error when it does not.
  reverse_proxy(std::uint16_t upstream, std::chrono::milliseconds read_timeout);
  ~reverse_proxy();
  reverse_proxy(const reverse_proxy&) = delete;
  reverse_proxy& operator=(const reverse_proxy&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> nginx_;
};

}  // namespace korvex::test
