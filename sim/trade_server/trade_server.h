#pragma once
// The simulator's engine served to managers over the network: accepts
// manager connections on host:port and fans the engine's notifications out
// to every admitted manager, in the engine's order.

#include "engine/server.h"
#include "trade_server/client_session.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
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
  // Serves on `threads` threads until stop() is called (from any thread).
  void run(unsigned threads);
  void stop();

  server& engine() override { return *engine_; }
  request_memory& requests() override { return requests_; }
  std::uint64_t instance() const override { return instance_; }
  std::chrono::milliseconds heartbeat() const override { return heartbeat_; }
  void admit(const std::shared_ptr<client_session>& session) override;
  void forget(const client_session* session) override;

 private:
  void accept();
  void on_event(const event& item);
  void close_all();

  const std::uint64_t instance_;
  const std::chrono::milliseconds heartbeat_;
  request_memory requests_;
  boost::asio::io_context io_;
  std::mutex sessions_mutex_;
  std::vector<std::shared_ptr<client_session>> sessions_;  // admitted, in admission order
  // After the sessions: its notification thread fans out to them until it stops.
  std::unique_ptr<server> engine_;
  boost::asio::ip::tcp::acceptor acceptor_;
  std::uint16_t port_ = 0;
};

}  // namespace sim::trade
