#pragma once
// The simulator's engine served to managers over the network: accepts
// manager connections on host:port and fans the engine's notifications out
// to every admitted manager, in the engine's order.

#include "engine/server/server.h"
#include "trade_server/client_session.h"
#include "trade_server/login_throttle.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/thread_pool.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <filesystem>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace sim::trade {

struct server_options {
  std::chrono::milliseconds heartbeat{2000};  // a ping to a manager that heard nothing else this long
  // How long and how many dealer requests are remembered, so that one a
  // manager sends again is not carried out twice.
  std::chrono::milliseconds remember{120000};
  std::size_t remember_capacity = 500000;
  // A connection must say hello within this.
  std::chrono::milliseconds hello_timeout{5000};
  // Open connections at most; at the cap accepting pauses until one closes.
  std::size_t max_connections = 1024;
  // Connections that have not passed the handshake at most; a new one
  // beyond it ends the oldest of them.
  std::size_t max_greeting = 128;
  // At shutdown, how long requests already accepted may take to fall due;
  // any still waiting then are carried out at once.
  std::chrono::milliseconds finish_dealing{10000};
  // At shutdown, how long the managers have to take what is queued for them.
  std::chrono::milliseconds finish_writing{2000};
};

class trade_server final : public session_host {
 public:
  // Loads the data folder's world and state and listens; throws
  // std::runtime_error for an invalid world or an address it cannot bind.
  trade_server(const std::filesystem::path& data_folder, const std::string& host, std::uint16_t port,
               const server_options& options = {});
  ~trade_server() override;
  trade_server(const trade_server&) = delete;
  trade_server& operator=(const trade_server&) = delete;

  std::uint16_t port() const { return port_; }
  // Serves on `threads` threads until stop() has run.
  void run(unsigned threads);
  // From any thread but the server's own, once: no new connections or
  // dealer requests; the requests accepted are carried out and their
  // results sent; then the connections end and run() returns. The state is
  // saved when the server is destroyed.
  void stop();

  server& engine() override { return *engine_; }
  request_memory& requests() override { return requests_; }
  std::uint64_t instance() const override { return instance_; }
  std::chrono::milliseconds heartbeat() const override { return options_.heartbeat; }
  std::chrono::milliseconds hello_timeout() const override { return options_.hello_timeout; }
  boost::asio::any_io_executor slow_calls() override { return slow_calls_.get_executor(); }
  bool taking_requests() const override { return !stopping_; }
  std::chrono::milliseconds login_failed(const boost::asio::ip::address& peer, std::uint64_t login) override;
  void login_succeeded(const boost::asio::ip::address& peer) override;
  void admit(const std::shared_ptr<client_session>& session) override;
  void forget(const client_session* session) override;

 private:
  void accept();
  void accept_later();
  void accept_problem(const std::string& line);
  // A slot of the connection count, given back when the session holding it goes.
  std::shared_ptr<void> take_slot();
  // Makes room among the connections still in their handshake.
  void greet(const std::shared_ptr<client_session>& session);
  void on_event(const event& item);
  // A copy, so the sessions are told without the lock.
  std::vector<std::shared_ptr<client_session>> admitted_sessions();
  void finish_all();
  void end_when_written(std::chrono::steady_clock::time_point deadline);

  const std::uint64_t instance_;
  const server_options options_;
  request_memory requests_;
  login_throttle throttle_;
  // Open connections; shared with the sessions' slots, which may outlive
  // the server's other members in the context's handlers.
  std::shared_ptr<std::atomic<std::size_t>> open_ = std::make_shared<std::atomic<std::size_t>>(0);
  boost::asio::io_context io_;
  std::mutex sessions_mutex_;
  std::vector<std::shared_ptr<client_session>> sessions_;  // admitted, in admission order
  std::deque<std::weak_ptr<client_session>> greeting_;     // not yet admitted, oldest first
  std::atomic<bool> stopping_{false};
  // After the sessions: its notification thread fans out to them until it stops.
  std::unique_ptr<server> engine_;
  // After the engine: joined before it goes.
  boost::asio::thread_pool slow_calls_{2};
  boost::asio::ip::tcp::acceptor acceptor_;
  boost::asio::steady_timer accept_pause_;  // on the acceptor's strand
  std::chrono::steady_clock::time_point last_accept_line_{};
  std::size_t accept_lines_held_ = 0;
  boost::asio::steady_timer ending_{io_};
  std::uint16_t port_ = 0;
};

}  // namespace sim::trade
