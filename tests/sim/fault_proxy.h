#pragma once
// A TCP proxy on loopback between a remote-mode library and the trade
// server, for the faults of a network: it cuts a connection right after it
// passed a dealer request on, so the server has the request and the library
// never hears back; and it holds what passes, with every socket left open,
// as a peer that went silent without closing.

#include "wire/blocking_read.h"

#include <sys/socket.h>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/write.hpp>

#include <array>
#include <atomic>
#include <condition_variable>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

namespace sim::testing {

class fault_proxy {
 public:
  enum class hold { none, to_server, both };

  explicit fault_proxy(std::uint16_t server_port) : server_port_(server_port) {
    using boost::asio::ip::tcp;
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
    port_ = acceptor_.local_endpoint().port();
    acceptor_thread_ = std::thread([this] { accept_all(); });
  }

  ~fault_proxy() {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      holding_ = hold::none;
    }
    changed_.notify_all();
    ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
    acceptor_thread_.join();
    for (const auto& pair : pairs_) pair->shut();
    for (auto& thread : threads_) thread.join();
  }

  std::uint16_t port() const { return port_; }

  // The next dealer request goes on to the server, then its connection is
  // cut both ways; nothing the server says after it reaches the library.
  void cut_after_next_send() { cut_armed_ = true; }

  void set_hold(hold what) {
    {
      std::lock_guard lock(mutex_);
      holding_ = what;
    }
    changed_.notify_all();
  }

 private:
  struct pair {
    explicit pair(boost::asio::io_context& io) : library(io), server(io) {}
    void shut() {
      ::shutdown(library.native_handle(), SHUT_RDWR);
      ::shutdown(server.native_handle(), SHUT_RDWR);
    }
    boost::asio::ip::tcp::socket library;
    boost::asio::ip::tcp::socket server;
    std::atomic<bool> cut{false};
  };

  void accept_all() {
    for (;;) {
      auto joined = std::make_shared<pair>(io_);
      boost::system::error_code error;
      acceptor_.accept(joined->library, error);
      if (error) return;
      joined->server.connect({boost::asio::ip::make_address("127.0.0.1"), server_port_}, error);
      if (error) continue;
      std::lock_guard lock(mutex_);
      if (stopping_) return joined->shut();
      pairs_.push_back(joined);
      threads_.emplace_back([this, joined] { to_server(*joined); });
      threads_.emplace_back([this, joined] { to_library(*joined); });
    }
  }

  // Waits while the direction is held; false once the proxy stops.
  bool pass(bool toward_server) {
    std::unique_lock lock(mutex_);
    changed_.wait(
        lock, [&] { return stopping_ || holding_ == hold::none || (holding_ == hold::to_server && !toward_server); });
    return !stopping_;
  }

  void to_server(pair& joined) {
    while (const auto frame = wire::read_frame(joined.library)) {
      if (!pass(true)) break;
      const auto payload = nlohmann::json::parse(frame->payload);
      const bool is_send = frame->type == wire::frame_type::call && payload.value("op", "") == "send";
      if (is_send && cut_armed_.exchange(false)) joined.cut = true;  // before the server can answer
      const std::string whole = wire::encode(frame->type, frame->id, payload);
      boost::system::error_code error;
      boost::asio::write(joined.server, boost::asio::buffer(whole), error);
      if (error || joined.cut) break;
    }
    joined.shut();
  }

  void to_library(pair& joined) {
    std::array<char, 16384> buffer{};
    for (;;) {
      boost::system::error_code error;
      const std::size_t size = joined.server.read_some(boost::asio::buffer(buffer), error);
      if (error || !pass(false) || joined.cut) break;
      boost::asio::write(joined.library, boost::asio::buffer(buffer.data(), size), error);
      if (error) break;
    }
    joined.shut();
  }

  const std::uint16_t server_port_;
  boost::asio::io_context io_;
  boost::asio::ip::tcp::acceptor acceptor_{io_};
  std::uint16_t port_ = 0;
  std::atomic<bool> cut_armed_{false};
  std::mutex mutex_;
  std::condition_variable changed_;
  hold holding_ = hold::none;
  bool stopping_ = false;
  std::thread acceptor_thread_;
  std::vector<std::shared_ptr<pair>> pairs_;  // with threads_, the acceptor thread's until it ended
  std::vector<std::thread> threads_;
};

}  // namespace sim::testing
