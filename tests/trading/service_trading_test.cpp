// Trading over REST against the real service, started as its own process
// in front of the trade-server simulator: market, limit and position round
// trips, refusals, and trades that wait on a slow trade server while the
// rest of the interface keeps answering.

#include "support/process.h"
#include "trading_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <signal.h>

#include <memory>
#include <set>
#include <string>
#include <vector>

namespace korvex {
namespace {

using nlohmann::json;
using test::http_reply;

// Logins the tests trade as; other_trader appears only in the refusals test, where it tries to
// change and close a position that trader owns.
constexpr std::uint64_t trader = 10001;
constexpr std::uint64_t other_trader = 10002;
// busy_trader is used only by the tests that send bursts of market buys, so their before-and-after
// position counts are not moved by the single trades made as trader.
constexpr std::uint64_t busy_trader = 10004;

// The ticket of a successful placing or closing.
std::uint64_t ticket_of(const http_reply& reply) {
  // The checks are non-fatal: on a refusal the body has no order_id, so at() throws, and gtest
  // reports the test as failed with that exception.
  EXPECT_EQ(reply.status, 200u) << reply.body;
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  return json::parse(reply.body).at("order_id").get<std::uint64_t>();
}

// Parses any reply after a non-fatal 200 check; the GET reads whose JSON a test inspects go
// through here.
json document(const http_reply& reply) {
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return json::parse(reply.body);
}

// Every refusal here is a 400 whose body is a JSON object with a numeric code and an error text,
// and both must match exactly.
void expect_refusal(const http_reply& reply, std::uint32_t code, const std::string& message) {
  EXPECT_EQ(reply.status, 400u);
  const json body = json::parse(reply.body);
  EXPECT_EQ(body.at("code"), code);
  EXPECT_EQ(body.at("error"), message);
}

// Prices arrive as JSON doubles, so they are compared within 1e-9 rather than for exact equality.
void expect_price(const json& value, double expected) { EXPECT_NEAR(value.get<double>(), expected, 1e-9); }

// One service for the suite: the tests trade on different tickets.
class service_trading : public ::testing::Test {
 protected:
  // One process serves the whole suite and is stopped after its last test, so each test measures
  // counts against a count it takes itself and closes what it opens.
  static void SetUpTestSuite() { service_ = std::make_unique<test::trading_service>(); }
  static void TearDownTestSuite() { service_.reset(); }

  // Sends no extra headers; the body defaults to empty for GET and DELETE.
  static http_reply call(std::string_view method, std::string_view target, std::uint64_t login,
                         const std::string& body = {}) {
    return service_->call(method, target, login, body);
  }
  static http_reply get(std::string_view target, std::uint64_t login) { return call("GET", target, login); }
  // Counts the entries of the position list, with a non-fatal check that the list was answered
  // with 200.
  static std::size_t open_positions(std::uint64_t login) { return document(get("/v1/positions", login)).size(); }

  static inline std::unique_ptr<test::trading_service> service_;
};

TEST_F(service_trading, a_market_buy_opens_a_position_that_closing_removes) {
  // The body asks for a price of 7, but the position opens at 1.0851: a market order does not take
  // its price from the body.
  const std::uint64_t order = ticket_of(
      call("POST", "/v1/orders/market", trader,
           R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0, "takeProfit": 0, "price": 7})"));
  const json position = document(get("/v1/positions/" + std::to_string(order), trader));
  EXPECT_EQ(position.at("type"), "buy");
  EXPECT_EQ(position.at("volume"), 0.1);
  expect_price(position.at("price"), 1.0851);

  // Closing is itself a trade and returns a ticket of its own, different from the position's.
  const std::uint64_t closing = ticket_of(call("DELETE", "/v1/positions/" + std::to_string(order), trader));
  EXPECT_NE(closing, order);
  // Reading the closed position is refused with 13 "Not found", so the close removed it.
  expect_refusal(get("/v1/positions/" + std::to_string(order), trader), 13, "Not found");
}

TEST_F(service_trading, a_limit_order_changed_through_the_stop_path_and_cancelled) {
  const std::uint64_t order = ticket_of(call(
      "POST", "/v1/orders/limit", trader,
      R"({"symbol": "EURUSD", "volume": 0.2, "type": "buy", "stopLoss": 1.04, "takeProfit": 1.1, "price": 1.05})"));
  const std::string path = "/v1/orders/" + std::to_string(order);
  // The limit route with type buy stores an order of type buyLimit.
  EXPECT_EQ(document(get(path, trader)).at("type"), "buyLimit");

  // A limit order's ticket goes through the stop route's parameters path, and the change still
  // succeeds.
  const http_reply changed = call("PATCH", "/v1/orders/stop/" + std::to_string(order) + "/parameters", trader,
                                  R"({"stopLoss": 0, "takeProfit": 1.095, "price": 1.06})");
  // A successful change answers 204 with an empty body, unlike placing, which answers 200 with a
  // ticket.
  EXPECT_EQ(changed.status, 204u);
  EXPECT_TRUE(changed.body.empty());
  const json now = document(get(path, trader));
  expect_price(now.at("price"), 1.06);
  // The stopLoss of 0 in the change kept the 1.04 given at placing, while price and takeProfit
  // took the new values.
  expect_price(now.at("stopLoss"), 1.04);
  expect_price(now.at("takeProfit"), 1.095);

  const http_reply cancelled = call("DELETE", path, trader);
  EXPECT_EQ(cancelled.status, 204u);
  EXPECT_TRUE(cancelled.body.empty());
  expect_refusal(get(path, trader), 13, "Not found");
}

TEST_F(service_trading, a_positions_stops_change_and_a_zero_keeps_the_current_level) {
  const std::uint64_t order =
      ticket_of(call("POST", "/v1/orders/market", trader,
                     R"({"symbol": "EURUSD", "volume": 0.1, "type": "sell", "stopLoss": 1.1, "takeProfit": 1.07})"));
  const std::string target = "/v1/positions/" + std::to_string(order);
  // stopLoss 0 keeps the 1.1 set at opening; takeProfit 1.06 replaces 1.07.
  const http_reply changed = call("PATCH", target + "/parameters", trader, R"({"stopLoss": 0, "takeProfit": 1.06})");
  EXPECT_EQ(changed.status, 204u);
  const json position = document(get(target, trader));
  expect_price(position.at("stopLoss"), 1.1);
  expect_price(position.at("takeProfit"), 1.06);
  // Closes the position again so trader's open positions are back where the test found them.
  ticket_of(call("DELETE", target, trader));
}

TEST_F(service_trading, refusals_change_nothing) {
  const std::uint64_t order =
      ticket_of(call("POST", "/v1/orders/market", trader,
                     R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0, "takeProfit": 0})"));
  const std::string ticket = std::to_string(order);
  // Another account's position is neither changed nor closed.
  expect_refusal(
      call("PATCH", "/v1/positions/" + ticket + "/parameters", other_trader, R"({"stopLoss": 1.0, "takeProfit": 1.2})"),
      1001, "Invalid account");
  // Both the change and the close from other_trader are refused with 1001, and the owner's stop
  // loss still reads 0 afterwards.
  expect_refusal(call("DELETE", "/v1/positions/" + ticket, other_trader), 1001, "Invalid account");
  expect_price(document(get("/v1/positions/" + ticket, trader)).at("stopLoss"), 0);

  // Counted after the open above, so the final check shows that none of the refused placings below
  // added a position.
  const std::size_t positions = open_positions(trader);
  // type is matched case-sensitively: "Sell" is refused with 10035.
  expect_refusal(call("POST", "/v1/orders/market", trader,
                      R"({"symbol": "EURUSD", "volume": 0.1, "type": "Sell", "stopLoss": 0, "takeProfit": 0})"),
                 10035, "type must be buy or sell");
  // A volume sent as a JSON string does not become a refusal: the service answers 500 with an
  // empty body.
  const http_reply string_volume =
      call("POST", "/v1/orders/market", trader,
           R"({"symbol": "EURUSD", "volume": "0.1", "type": "buy", "stopLoss": 0, "takeProfit": 0})");
  EXPECT_EQ(string_volume.status, 500u);
  EXPECT_TRUE(string_volume.body.empty());
  // A limit order without takeProfit and price also answers 500.
  const http_reply missing_field =
      call("POST", "/v1/orders/limit", trader, R"({"symbol": "EURUSD", "volume": 0.1, "type": "buy", "stopLoss": 0})");
  EXPECT_EQ(missing_field.status, 500u);
  // A volume of 0.015 lots is refused as off the volume step with 10014.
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
  service_->control().must({{"cmd", "delay"}, {"count", orders}, {"ms", 2000}});
  // All 200 buys are sent before any reply is read, so they wait at the trade server together.
  const auto clients = service_->send_market_buys(busy_trader, orders);

  // Both are answered while every order still waits: no position is there yet.
  EXPECT_EQ(get("/v1/ping", trader).status, 204u);
  // The position count read while the 200 wait is unchanged: none has finished, and the read is
  // answered anyway.
  EXPECT_EQ(open_positions(busy_trader), positions_before);

  // Each buy must return its own ticket; a duplicate would make the set smaller than 200.
  std::set<std::uint64_t> tickets;
  for (auto& client : clients) tickets.insert(ticket_of(client->read_reply()));
  EXPECT_EQ(tickets.size(), static_cast<std::size_t>(orders));
  EXPECT_EQ(open_positions(busy_trader), positions_before + orders);
}

TEST(service_trading_stop, trades_in_flight_at_a_stop_end_and_the_service_exits) {
  // A service of its own, since this test stops its process with SIGTERM.
  test::trading_service service;
  constexpr int orders = 100;
  service.control().must({{"cmd", "delay"}, {"count", orders}, {"ms", 2000}});
  const auto clients = service.send_market_buys(busy_trader, orders);
  // Most orders have reached the service once ping is answered; either way
  // it must stop cleanly.
  ASSERT_EQ(service.call("GET", "/v1/ping", trader).status, 204u);
  // SIGTERM arrives while trades still wait their two seconds at the trade server.
  service.service().send_signal(SIGTERM);
  // Trades still waiting are answered (or their connections closed by the
  // stopping server), and every thread ends.
  EXPECT_EQ(service.service().wait_for_exit(test::service_deadline), 0) << service.service().output();
  for (const auto& client : clients) {
    // A reply that arrives may be a trade or a refusal; reading a connection that was closed
    // throws runtime_error, which is accepted here.
    try {
      const http_reply reply = client->read_reply();
      EXPECT_TRUE(reply.status == 200 || reply.status == 400) << reply.status;
    } catch (const std::runtime_error&) {
      // Closed by the stopping server.
    }
  }
}

}  // namespace
}  // namespace korvex
