#include "redis_server.h"

#include <signal.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>

#include "loopback_port.h"
#include "redis/client.h"
#include "wait_until.h"

namespace korvex::test {
namespace {

std::filesystem::path made_folder() {
  std::string name = (std::filesystem::temp_directory_path() / "korvex-redis-XXXXXX").string();
  if (::mkdtemp(name.data()) == nullptr) throw std::runtime_error("cannot make a folder for redis-server");
  return name;
}

}  // namespace

redis_server::redis_server() : folder_{made_folder()}, port_{free_loopback_port()} { start(); }

redis_server::~redis_server() {
  server_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::string redis_server::url() const { return "redis://127.0.0.1:" + std::to_string(port_); }

void redis_server::start() {
  server_ =
      std::make_unique<process>("redis-server",
                                std::vector<std::string>{"--port", std::to_string(port_), "--bind", "127.0.0.1",
                                                         "--save", "", "--appendonly", "no", "--dir", folder_.string()},
                                inherited_environment());
  if (!wait_until([this] { return redis::answers(*redis::parse_url(url()), std::chrono::seconds(1)); })) {
    throw std::runtime_error("redis-server on port " + std::to_string(port_) + " did not answer: " + server_->output());
  }
}

void redis_server::stop() {
  if (!server_) return;
  resume();
  server_->send_signal(SIGTERM);
  server_->wait_for_exit(std::chrono::seconds(10));
  // Killed by the destructor if it did not end in time.
  server_.reset();
}

void redis_server::pause() const { server_->send_signal(SIGSTOP); }

void redis_server::resume() const { server_->send_signal(SIGCONT); }

}  // namespace korvex::test
