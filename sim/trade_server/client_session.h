#pragma once
// One manager connected to the trade server: the handshake, its calls, the
// notifications pushed to it in server order, and the heartbeat.
//
// Nothing a peer sends can end the server or make it hold much: frames are
// read as their bytes arrive, a frame before the handshake may be small
// only, nothing after the hello is read until its answer is out (a failed
// login's answer may be held back for seconds), the hello must come within
// a deadline, every member of a message is type-checked before use, and
// everything queued for the peer counts against one bound.

#include "trade_server/messages.h"
#include "trade_server/request_memory.h"
#include "wire/protocol.h"

#include <boost/asio/any_io_executor.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/strand.hpp>

#include <array>
#include <chrono>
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
  virtual request_memory& requests() = 0;
  // Told to every manager in the welcome: a new number on every start, so a
  // manager knows whether the server it reconnected to still remembers the
  // requests it had sent.
  virtual std::uint64_t instance() const = 0;
  virtual std::chrono::milliseconds heartbeat() const = 0;
  virtual std::chrono::milliseconds hello_timeout() const = 0;
  // Where reads that take long (charts, history, a live read waiting for
  // its account's last commit) run, off the network threads.
  virtual boost::asio::any_io_executor slow_calls() = 0;
  // False once the server is shutting down: new dealer requests are refused.
  virtual bool taking_requests() const = 0;
  // How long the answer to a failed login from this address is held back.
  virtual std::chrono::milliseconds login_failed(const boost::asio::ip::address& peer, std::uint64_t login) = 0;
  virtual void login_succeeded(const boost::asio::ip::address& peer) = 0;
  // The session passed the handshake: from now on it gets notifications.
  virtual void admit(const std::shared_ptr<client_session>& session) = 0;
  virtual void forget(const client_session* session) = 0;
};

class client_session : public std::enable_shared_from_this<client_session> {
 public:
  // A manager whose unsent frames (notifications and answers) exceed this is
  // too slow to follow the server and is disconnected (it reconnects and
  // reads afresh).
  static constexpr std::size_t max_queued_bytes = 64u << 20;
  // The largest frame before the handshake: a hello is a few dozen bytes.
  static constexpr std::uint32_t max_hello_frame = 64u << 10;
  // Bodies grow by at most this much ahead of the bytes that arrived.
  static constexpr std::size_t read_chunk = 64u << 10;
  // Slow reads of one manager waiting or running at once; more are
  // answered 12 "Too frequent requests".
  static constexpr unsigned max_slow_calls = 32;

  // `slot` is held for as long as the session lives: the server counts its
  // open connections by it.
  client_session(boost::asio::ip::tcp::socket socket, session_host& host, std::shared_ptr<void> slot);

  void start();
  // Queues a whole frame; from any thread. Dropped once the session closed.
  void push(std::shared_ptr<const std::string> frame);
  // Ends the connection; from any thread.
  void close();
  // Ends the connection once what is queued for it has been written.
  void finish();

 private:
  bool admitted() const;
  void read_header();
  void read_body(const wire::header& header);
  // What comes after a frame: the next one, nothing until the hello's
  // answer has been queued (welcome() reads on when the manager is
  // admitted), or the end of the connection.
  enum class then { read_on, await_welcome, end };
  then on_frame(const wire::frame& frame);
  void on_hello(const std::string& payload);
  void welcome(MTAPIRES code);
  void on_call(std::uint32_t id, const std::string& payload);
  void on_send(const nlohmann::json& call);
  void on_slow_call(std::uint32_t id, nlohmann::json call);
  void enqueue(std::shared_ptr<const std::string> frame);
  // Over the bound the session is closed and the frame dropped.
  void enqueue_locked(std::shared_ptr<const std::string> frame);
  void write_next();
  // Every heartbeat: a ping when nothing else went out since the last one,
  // the end when the manager has been silent too long.
  void beat();

  boost::asio::ip::tcp::socket socket_;
  boost::asio::strand<boost::asio::any_io_executor> strand_;
  session_host& host_;
  std::shared_ptr<void> slot_;
  boost::asio::ip::address peer_;
  std::array<char, wire::header_size> head_{};
  std::string body_;
  // On the strand only.
  bool greeted_ = false;  // a hello was read (its answer may still be held back)
  std::uint64_t login_ = 0;
  std::uint64_t library_session_ = 0;
  boost::asio::steady_timer heartbeat_;
  boost::asio::steady_timer handshake_;  // the hello's deadline, then a held-back answer
  std::chrono::steady_clock::time_point last_heard_;
  std::chrono::milliseconds silence_bound_;

  // Guards the outgoing queue and the state below.
  mutable std::mutex queue_mutex_;
  std::deque<std::shared_ptr<const std::string>> queue_;
  std::size_t queued_bytes_ = 0;
  bool admitted_ = false;
  bool writing_ = false;
  bool closed_ = false;
  bool finishing_ = false;
  bool sent_since_beat_ = false;
  unsigned slow_calls_ = 0;
};

}  // namespace sim::trade
