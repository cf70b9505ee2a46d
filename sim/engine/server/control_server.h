#pragma once
// A loopback TCP endpoint of line-delimited commands: every line a client
// sends is handed to the handler and its answer written back as one line.
// Lines are handled one at a time, in order, on the endpoint's own thread.

#include <atomic>
#include <cstdint>
#include <functional>
#include <string>
#include <thread>

namespace sim {

class control_server {
 public:
  using handler = std::function<std::string(const std::string& line)>;

  // Listens on 127.0.0.1:port (0: an ephemeral port); throws
  // std::runtime_error when it cannot.
  control_server(std::uint16_t port, handler handle);
  ~control_server();
  control_server(const control_server&) = delete;
  control_server& operator=(const control_server&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  void run();

  handler handle_;
  int listener_ = -1;
  std::uint16_t port_ = 0;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace sim
