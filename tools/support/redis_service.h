// A redis-server that a load program starts itself: Debian's, from PATH, on
// a free loopback port, its files in a fresh folder, nothing saved. Stopped
// and its folder removed when the object goes.

#pragma once

#include <sys/types.h>

#include <cstdint>
#include <filesystem>
#include <string>

namespace load {

class redis_service {
 public:
  // Returns once the server answers PING.
  redis_service();
  ~redis_service();

  redis_service(const redis_service&) = delete;
  redis_service& operator=(const redis_service&) = delete;

  // redis://127.0.0.1:<port>
  std::string url() const;

 private:
  std::uint16_t port_;
  std::filesystem::path folder_;
  pid_t pid_ = 0;
};

}  // namespace load
