#pragma once
// The korvex service run as its own process in front of the trade-server
// simulator (a fresh data folder each time), with the simulator's control
// interface switched on, its feed paused and EURUSD at 1.08500 / 1.08510.
// Dealer requests are executed at once unless a test asks for a delay.
// Rate limits are off unless a test sets them: the tests here trade in
// bursts that the default limits would refuse.

#include "support/http_client.h"
#include "support/process.h"
#include "support/sim_control.h"

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::test {

// Generous: the machine may be loaded.
inline constexpr std::chrono::seconds service_deadline{60};

class trading_service {
 public:
  // `settings` are added to (or replace) the service's environment. Throws
  // std::runtime_error when the service does not come up.
  explicit trading_service(const environment_map& settings = {});
  ~trading_service();
  trading_service(const trading_service&) = delete;
  trading_service& operator=(const trading_service&) = delete;

  process& service() { return *service_; }
  sim::testing::sim_control& control() { return *control_; }

  std::uint16_t port() const { return port_; }

  // One request on its own connection, authorised for `login`, with `extra`
  // headers.
  http_reply call(std::string_view method, std::string_view target, std::uint64_t login, const std::string& body = {},
                  const header_list& extra = {}) const;

  // Sends `count` market buys of 0.01 lot EURUSD for `login`, each on its
  // own connection and with `extra` headers, without waiting for any answer.
  std::vector<std::unique_ptr<http_client>> send_market_buys(std::uint64_t login, int count,
                                                             const header_list& extra = {}) const;

 private:
  std::filesystem::path folder_;
  std::uint16_t port_ = 0;
  std::unique_ptr<process> service_;
  std::unique_ptr<sim::testing::sim_control> control_;
};

}  // namespace korvex::test
