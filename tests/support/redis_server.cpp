#include "redis_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <chrono>
#include <cstdlib>
#include <stdexcept>
#include <string_view>

#include "loopback_port.h"
#include "wait_until.h"

namespace korvex::test {
namespace {

// One PING over a fresh connection, each step bounded by a short time-out.
bool answers_ping(std::uint16_t port) {
  const int socket = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket < 0) return false;
  const timeval limit{1, 0};
  ::setsockopt(socket, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof(limit));
  ::setsockopt(socket, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof(limit));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  constexpr std::string_view ping = "PING\r\n";
  char answer[16]{};
  const bool pong = ::connect(socket, reinterpret_cast<sockaddr*>(&address), sizeof(address)) == 0 &&
                    ::send(socket, ping.data(), ping.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(ping.size()) &&
                    ::recv(socket, answer, sizeof(answer) - 1, 0) > 0 && std::string_view{answer}.starts_with("+PONG");
  ::close(socket);
  return pong;
}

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
  if (!wait_until([this] { return answers_ping(port_); })) {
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
