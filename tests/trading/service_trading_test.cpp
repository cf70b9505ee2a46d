// Trading over REST against the real service, started as its own process
// in front of the trade-server simulator: market, limit and position round
// trips, refusals, and trades that wait on a slow trade server while the
// rest of the interface keeps answering.

#include "http/sign_token.h"

#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/service_environment.h"
#include "support/sim_control.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using test::http_reply;

constexpr std::uint64_t trader = 10001;
constexpr std::uint64_t other_trader = 10002;
constexpr std::uint64_t busy_trader = 10004;
// Generous: the machine may be loaded.
constexpr auto deadline = 60s;
const test::client_options patient{false, std::chrono::milliseconds(deadline)};

class service_trading : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    folder_ = std::filesystem::temp_directory_path() / ("korvex-trading-" + std::to_string(::getpid()));
    std::filesystem::create_directories(folder_);
    // Requests are executed at once unless a test asks for a delay.
    std::ofstream(folder_ / "world.json") << R"({"execution_delay_ms": 1, "control": {"enabled": true}})";
    port_ = test::free_loopback_port();
    service_ = std::make_unique<test::process>(test::built_program("korvex"), std::vector<std::string>{},
                                               test::good_start_environment(port_, folder_));
    const bool serving = test::wait_until(
        [] {
          try {
            return get("/v1/ping", trader).status == 204;
          } catch (const std::exception&) {
            return false;
          }
        },
        deadline);
    ASSERT_TRUE(serving) << service_->output() << service_->errors();
    control_ = std::make_unique<sim::testing::sim_control>(folder_);
    // A still market, so that pending prices stay where the tests put them.
    control_->pause();
    control_->price("EURUSD", 1.08500, 1.08510);
  }

  static void TearDownTestSuite() {
    control_.reset();
    service_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  static test::header_list authorized(std::uint64_t login) {
    return {{"Authorization", "Bearer " + api::sign_token(login, "korvex-test", "korvex-test-key")},
            {"Content-Type", "application/json"}};
  }

  static http_reply call(std::string_view method, std::string_view target, std::uint64_t login,
                         const std::string& body = {}) {
    return test::http_request("127.0.0.1", port_, method, target, authorized(login), body, patient);
  }
  static http_reply get(std::string_view target, std::uint64_t login) { return call("GET", target, login); }

  // The ticket of a successful placing or closing.
  static std::uint64_t ticket_of(const http_reply& reply) {
    EXPECT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    return json::parse(reply.body).at("order_id").get<std::uint64_t>();
  }

  static json document(const http_reply& reply) {
    EXPECT_EQ(reply.status, 200u) << reply.body;
    return json::parse(reply.body);
  }

  static void expect_refusal(const http_reply& reply, std::uint32_t code, const std::string& message) {
    EXPECT_EQ(reply.status, 400u);
    const json body = json::parse(reply.body);
    EXPECT_EQ(body.at("code"), code);
    EXPECT_EQ(body.at("error"), message);
  }

  static void expect_price(const json& value, double expected) { EXPECT_NEAR(value.get<double>(), expected, 1e-9); }

  static std::size_t open_positions(std::uint64_t login) {
    return document(get("/v1/positions", login)).size();
  }

  static inline std::filesystem::path folder_;
  static inline std::uint16_t port_ = 0;
  static inline std::unique_ptr<test::process> service_;
  static inline std::unique_ptr<sim::testing::sim_control> control_;
};

TEST_F(service_trading, a_market_buy_opens_a_position_that_closing_removes) {
  const std::uint64_t order = ticket_of(call(
      "POST", "/v1/orders/market", trader,
      R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0, "takeProfit": 0, "price": 7})"));
  const json position = document(get("/v1/positions/" + std::to_string(order), trader));
  EXPECT_EQ(position.at("type"), "buy");
  EXPECT_EQ(position.at("volume"), 0.1);
  expect_price(position.at("price"), 1.0851);

  const std::uint64_t closing = ticket_of(call("DELETE", "/v1/positions/" + std::to_string(order), trader));
  EXPECT_NE(closing, order);
  expect_refusal(get("/v1/positions/" + std::to_string(order), trader), 13, "Not found");
}

TEST_F(service_trading, a_limit_order_changed_through_the_stop_path_and_cancelled) {
  const std::uint64_t order = ticket_of(call(
      "POST", "/v1/orders/limit", trader,
      R"({"symbol": "EURUSD", "volume": 0.2, "type": "buy", "stopLoss": 1.04, "takeProfit": 1.1, "price": 1.05})"));
  const std::string path = "/v1/orders/" + std::to_string(order);
  EXPECT_EQ(document(get(path, trader)).at("type"), "buyLimit");

  const http_reply changed = call("PATCH", "/v1/orders/stop/" + std::to_string(order) + "/parameters", trader,
                                  R"({"stopLoss": 0, "takeProfit": 1.095, "price": 1.06})");
  EXPECT_EQ(changed.status, 204u);
  EXPECT_TRUE(changed.body.empty());
  const json now = document(get(path, trader));
  expect_price(now.at("price"), 1.06);
  expect_price(now.at("stopLoss"), 1.04);
  expect_price(now.at("takeProfit"), 1.095);

  const http_reply cancelled = call("DELETE", path, trader);
  EXPECT_EQ(cancelled.status, 204u);
  EXPECT_TRUE(cancelled.body.empty());
  expect_refusal(get(path, trader), 13, "Not found");
}

TEST_F(service_trading, a_positions_stops_change_and_a_zero_keeps_the_current_level) {
  const std::uint64_t order = ticket_of(call(
      "POST", "/v1/orders/market", trader,
      R"({"symbol": "EURUSD", "volume": 0.1, "type": "sell", "stopLoss": 1.1, "takeProfit": 1.07})"));
  const std::string target = "/v1/positions/" + std::to_string(order);
  const http_reply changed = call("PATCH", target + "/parameters", trader, R"({"stopLoss": 0, "takeProfit": 1.06})");
  EXPECT_EQ(changed.status, 204u);
  const json position = document(get(target, trader));
  expect_price(position.at("stopLoss"), 1.1);
  expect_price(position.at("takeProfit"), 1.06);
  ticket_of(call("DELETE", target, trader));
}

TEST_F(service_trading, refusals_change_nothing) {
  const std::uint64_t order = ticket_of(call(
      "POST", "/v1/orders/market", trader,
      R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0, "takeProfit": 0})"));
  const std::string ticket = std::to_string(order);
  // Another account's position is neither changed nor closed.
  expect_refusal(call("PATCH", "/v1/positions/" + ticket + "/parameters", other_trader,
                      R"({"stopLoss": 1.0, "takeProfit": 1.2})"),
                 1001, "Invalid account");
  expect_refusal(call("DELETE", "/v1/positions/" + ticket, other_trader), 1001, "Invalid account");
  expect_price(document(get("/v1/positions/" + ticket, trader)).at("stopLoss"), 0);

  const std::size_t positions = open_positions(trader);
  expect_refusal(call("POST", "/v1/orders/market", trader,
                      R"({"symbol": "EURUSD", "volume": 0.1, "type": "Sell", "stopLoss": 0, "takeProfit": 0})"),
                 10035, "type must be buy or sell");
  const http_reply string_volume =
      call("POST", "/v1/orders/market", trader,
           R"({"symbol": "EURUSD", "volume": "0.1", "type": "buy", "stopLoss": 0, "takeProfit": 0})");
  EXPECT_EQ(string_volume.status, 500u);
  EXPECT_TRUE(string_volume.body.empty());
  const http_reply missing_field =
      call("POST", "/v1/orders/limit", trader, R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0})");
  EXPECT_EQ(missing_field.status, 500u);
  expect_refusal(call("POST", "/v1/orders/market", trader,
                      R"({"symbol": "EURUSD", "volume": 0.015, "type": "buy", "stopLoss": 0, "takeProfit": 0})"),
                 10014, "step lots mismatch");
  EXPECT_EQ(open_positions(trader), positions);
  ticket_of(call("DELETE", "/v1/positions/" + ticket, trader));
}

TEST_F(service_trading, the_interface_answers_while_many_trades_wait_for_the_trade_server) {
  constexpr int orders = 200;
  const std::size_t positions_before = open_positions(busy_trader);
  // Each of the next requests waits two seconds more at the trade server.
  control_->must({{"cmd", "delay"}, {"count", orders}, {"ms", 2000}});

  std::string request = "POST /v1/orders/market HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : authorized(busy_trader)) request += name + ": " + value + "\r\n";
  const std::string body = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<test::http_client>> clients;
  for (int count = 0; count < orders; ++count) {
    clients.push_back(std::make_unique<test::http_client>("127.0.0.1", port_, patient));
    clients.back()->send_raw(request);
  }

  // Both are answered while every order still waits: no position is there yet.
  EXPECT_EQ(get("/v1/ping", trader).status, 204u);
  EXPECT_EQ(open_positions(busy_trader), positions_before);

  std::set<std::uint64_t> tickets;
  for (auto& client : clients) tickets.insert(ticket_of(client->read_reply()));
  EXPECT_EQ(tickets.size(), static_cast<std::size_t>(orders));
  EXPECT_EQ(open_positions(busy_trader), positions_before + orders);
}

}  // namespace
}  // namespace korvex
