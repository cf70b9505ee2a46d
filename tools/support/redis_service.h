// A redis-server that a load program starts itself: Debian's, from PATH, on
// a free loopback port, its files in a fresh folder, nothing saved; or a
// replica of one such. Stopped and its folder removed when the object goes.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace load {

class redis_service {
 public:
  // Returns once the server answers PING.
  redis_service();
  // A replica of the server on the loopback port `master_port`; returns once
  // the master counts it among its connected replicas, so that writes made
  // from then on wait for it.
  explicit redis_service(std::uint16_t master_port);
  ~redis_service();

  redis_service(const redis_service&) = delete;
  redis_service& operator=(const redis_service&) = delete;

  // redis://127.0.0.1:<port>
  std::string url() const;
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::filesystem::path folder_;
  pid_t pid_ = 0;

  void start(std::vector<std::string> words);
};

}  // namespace load
