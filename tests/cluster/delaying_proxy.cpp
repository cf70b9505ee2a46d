/*
 * Relays TCP connections on loopback to one server, passing the client's bytes at once and each
 * piece of the server's reply only after a fixed delay. An acceptor thread pairs each accepted
 * client with a new server connection in a link, which runs three threads. forward copies client
 * to server as bytes arrive. read_replies queues each piece read from the server with its due
 * time. pass_replies writes the queued pieces to the client in order once due. Any of these, or
 * the destructor, ends a link through close(), which wakes the other threads.
 */
#include "delaying_proxy.h"

#include <sys/socket.h>

#include <boost/asio/write.hpp>

#include <array>
#include <condition_variable>
#include <deque>
#include <string>
#include <utility>

namespace korvex::test {

using boost::asio::ip::tcp;
using steady = std::chrono::steady_clock;

// One client's connection and the server's: the replies read but not yet
// passed on, each with the time it is due.
struct delaying_proxy::link {
  explicit link(boost::asio::io_context& io) : client(io), server(io) {}

  // Shutting down both sockets makes the blocking reads in the other two threads return with an
  // error, so all three threads end. forward, read_replies and the destructor may each call this,
  // so it runs more than once.
  void close() {
    ::shutdown(client.native_handle(), SHUT_RDWR);
    ::shutdown(server.native_handle(), SHUT_RDWR);
    {
      std::lock_guard lock(mutex);
      closed = true;
    }
    changed.notify_all();
  }

  // Client to server, at once.
  void forward() {
    std::array<char, 16384> buffer{};
    boost::system::error_code error;
    while (true) {
      const std::size_t n = client.read_some(boost::asio::buffer(buffer), error);
      // The loop ends on a read error, end of stream included, or on a write that did not take
      // every byte read.
      if (error || boost::asio::write(server, boost::asio::buffer(buffer.data(), n), error) != n) break;
    }
    close();
  }

  void read_replies(std::chrono::milliseconds delay) {
    std::array<char, 16384> buffer{};
    boost::system::error_code error;
    while (true) {
      const std::size_t n = server.read_some(boost::asio::buffer(buffer), error);
      if (error) break;
      {
        std::lock_guard lock(mutex);
        // A piece read at time t with a delay of 300 ms is due at t + 300 ms. The deque keeps
        // pieces in the order they arrived.
        replies.emplace_back(steady::now() + delay, std::string(buffer.data(), n));
      }
      changed.notify_all();
    }
    close();
  }

  void pass_replies() {
    std::unique_lock lock(mutex);
    while (true) {
      changed.wait(lock, [this] { return closed || !replies.empty(); });
      if (closed) return;
      const auto due = replies.front().first;
      // wait_until returns true only when closed became set, so a close drops any pieces that are
      // not yet due.
      if (changed.wait_until(lock, due, [this] { return closed; })) return;
      std::string piece = std::move(replies.front().second);
      replies.pop_front();
      // The lock is released for the write so read_replies can keep queueing while the client is
      // slow.
      lock.unlock();
      boost::system::error_code error;
      boost::asio::write(client, boost::asio::buffer(piece), error);
      lock.lock();
      if (error) return;
    }
  }

  tcp::socket client;
  tcp::socket server;
  std::mutex mutex;
  std::condition_variable changed;
  std::deque<std::pair<steady::time_point, std::string>> replies;
  bool closed = false;
};

delaying_proxy::delaying_proxy(std::uint16_t server_port, std::chrono::milliseconds delay)
    : server_port_(server_port), delay_(delay) {
  acceptor_.open(tcp::v4());
  // Port 0 lets the system pick a free port, read back on the next lines.
  acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
  acceptor_.listen();
  port_ = acceptor_.local_endpoint().port();
  acceptor_thread_ = std::thread([this] { accept_all(); });
}

delaying_proxy::~delaying_proxy() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  ::shutdown(acceptor_.native_handle(), SHUT_RDWR);
  acceptor_thread_.join();
  for (const auto& each : links_) each->close();
  for (auto& thread : threads_) thread.join();
}

void delaying_proxy::accept_all() {
  while (true) {
    auto joined = std::make_shared<link>(io_);
    boost::system::error_code error;
    acceptor_.accept(joined->client, error);
    if (error) return;
    joined->server.connect({boost::asio::ip::make_address("127.0.0.1"), server_port_}, error);
    // The accepted client is dropped along with the link, which closes its socket.
    if (error) continue;
    std::lock_guard lock(mutex_);
    // stopping_ is checked under the same mutex the destructor holds, so no link can be added
    // after the destructor has begun closing them.
    if (stopping_) return joined->close();
    links_.push_back(joined);
    threads_.emplace_back([joined] { joined->forward(); });
    threads_.emplace_back([joined, delay = delay_] { joined->read_replies(delay); });
    threads_.emplace_back([joined] { joined->pass_replies(); });
  }
}

}  // namespace korvex::test
