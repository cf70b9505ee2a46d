#pragma once
// One manager connected to the trade server: the handshake, its calls, and
// the notifications pushed to it in server order.

#include "wire/protocol.h"

#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <cstddef>
#include <deque>
#include <memory>
#include <mutex>
#include <string>

namespace sim {
class server;
}

namespace sim::trade {

class client_session;

// What a session needs from the server that accepted it.
class session_host {
 public:
  virtual ~session_host() = default;
  virtual server& engine() = 0;
  // The session passed the handshake: from now on it gets notifications.
  virtual void admit(const std::shared_ptr<client_session>& session) = 0;
  virtual void forget(const client_session* session) = 0;
};

class client_session : public std::enable_shared_from_this<client_session> {
 public:
  // A manager whose unsent notifications exceed this is too slow to follow
  // the server and is disconnected (it reconnects and reads afresh).
  static constexpr std::size_t max_queued_bytes = 64u << 20;

  client_session(boost::asio::ip::tcp::socket socket, session_host& host);

  void start();
  // Queues a whole frame; from any thread. Dropped once the session closed.
  void push(std::shared_ptr<const std::string> frame);
  // Ends the connection; from any thread.
  void close();

 private:
  void read_header();
  void read_body(const wire::header& header);
  // False when the connection ends with this frame.
  bool on_frame(const wire::frame& frame);
  bool on_hello(const std::string& payload);
  void on_call(std::uint32_t id, const std::string& payload);
  void enqueue_locked(std::shared_ptr<const std::string> frame);
  void write_next();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  session_host& host_;
  std::array<char, wire::header_size> head_{};
  std::string body_;
  bool admitted_ = false;  // on the strand only

  // Guards the outgoing queue. A dealer request is queued and its answer
  // enqueued under it, so the request's result, pushed by the engine's
  // notification thread, always follows the answer that carries its id.
  std::mutex queue_mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool writing_ = false;
  bool closed_ = false;
};

}  // namespace sim::trade
