#pragma once
// A TCP proxy on loopback in front of a server that answers, only late:
// every piece of the server's replies is passed on a fixed time after it
// came, in order, while what the client sends goes on at once. A Redis busy
// with a fork or a slow disk, as its clients see it.

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace korvex::test {

class delaying_proxy {
 public:
  delaying_proxy(std::uint16_t server_port, std::chrono::milliseconds delay);
  // Closes every connection both ways.
  ~delaying_proxy();
  delaying_proxy(const delaying_proxy&) = delete;
  delaying_proxy& operator=(const delaying_proxy&) = delete;

  std::uint16_t port() const { return port_; }

 private:
  struct link;
  void accept_all();

  const std::uint16_t server_port_;
  const std::chrono::milliseconds delay_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::mutex mutex_;
  bool stopping_ = false;
  std::vector<std::shared_ptr<link>> links_;
  std::vector<std::thread> threads_;
  std::thread acceptor_thread_;
};

}  // namespace korvex::test
