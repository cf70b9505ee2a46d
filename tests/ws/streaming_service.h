#pragma once
// The korvex service run as a child process on the trade-server simulator,
// with short delivery periods, the price feed paused (prices move only when
// a test sets them through the simulator's control interface) and helpers
// to talk to it over REST and WebSocket.

#include "support/process.h"
#include "support/sim_control.h"
#include "support/ws_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace korvex::test {

using namespace std::chrono_literals;

// Generous: the machine may be loaded by other builds and tests.
inline constexpr auto deadline = std::chrono::milliseconds(30s);
inline constexpr std::uint32_t period_ms = 100;

class streaming_service {
 public:
  // Plain HTTP, or HTTPS and WSS with a certificate made for the run;
  // `extra` settings are added to (or replace) those of these tests.
  explicit streaming_service(bool tls = false, const environment_map& extra = {});
  ~streaming_service();
  streaming_service(const streaming_service&) = delete;
  streaming_service& operator=(const streaming_service&) = delete;

  std::uint16_t port() const { return port_; }
  process& service() { return *service_; }
  sim::testing::sim_control& control() { return *control_; }

  std::unique_ptr<ws_client> open() const;
  // Sends a registration message (no wait: the service answers nothing).
  static void register_login(ws_client& client, std::uint64_t login, const std::vector<std::string>& symbols);
  // Registers and waits until the registration shows: sets prices of
  // `probe` (which must be among `symbols`) until the client receives a
  // tick of it.
  void register_confirmed(ws_client& client, std::uint64_t login, const std::vector<std::string>& symbols,
                          const std::string& probe);
  // A tick of `symbol` from the feed: sets its price (a fresh one each time)
  // until `client` receives a tick of it, which is returned.
  nlohmann::json tick_until_received(ws_client& client, const std::string& symbol);
  void set_price(const std::string& symbol, double bid);

  // A REST request with a bearer token of `login`.
  struct reply {
    unsigned status;
    nlohmann::json body;
  };
  reply post(const std::string& target, std::uint64_t login, const nlohmann::json& body) const;
  // Places a market or limit buy, failing the test unless it is answered
  // 200; the order's ticket.
  std::uint64_t buy(std::uint64_t login, const std::string& symbol, double volume, double limit_price = 0) const;

  // Sends SIGTERM and waits for the exit code.
  std::optional<int> stop();

 private:
  std::filesystem::path folder_;
  bool tls_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> service_;
  std::unique_ptr<sim::testing::sim_control> control_;
  double price_step_ = 0;
};

// receive_until of the WebSocket client, with the defaults of these tests.
std::optional<nlohmann::json> receive_until(ws_client& client, const std::function<bool(const nlohmann::json&)>& wanted,
                                            std::vector<nlohmann::json>* skipped = nullptr,
                                            std::chrono::milliseconds timeout = deadline);

// Matches a message by type, and by action when one is given.
std::function<bool(const nlohmann::json&)> message_of(std::string type, std::string action = "");

// A bearer token the service accepts for `login`.
std::string token_for(std::uint64_t login);

}  // namespace korvex::test
