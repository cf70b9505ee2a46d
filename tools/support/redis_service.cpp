#include "support/redis_service.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <system_error>
#include <thread>

#include "redis/client.h"
#include "support/child_process.h"
#include "support/load_program.h"
#include "support/load_service.h"

namespace load {
redis_service::redis_service()
    : port_(free_port()),
      folder_(std::filesystem::temp_directory_path() / ("korvex-load-redis-" + std::to_string(::getpid()))) {
  std::filesystem::create_directories(folder_);
  pid_ = spawn({"redis-server", "--port", std::to_string(port_), "--bind", "127.0.0.1", "--save", "", "--appendonly",
                "no", "--dir", folder_.string()},
               {}, folder_ / "redis.log");
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (!korvex::redis::answers(*korvex::redis::parse_url(url()), std::chrono::seconds(1))) {
    if (std::chrono::steady_clock::now() > deadline) fail("redis-server did not start; is it installed?");
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

redis_service::~redis_service() {
  stop(pid_, SIGTERM);
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string redis_service::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

}  // namespace load
