// Retries with an Idempotency-Key against the real service on the
// simulator: a retry after a time-out is told to come back until it can get
// what the trade server really did, a burst of one request makes one trade,
// and a key is never reused for another request.

#include "support/wait_until.h"
#include "trading_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <chrono>
#include <memory>
#include <string>
#include <thread>

namespace korvex {
namespace {

using nlohmann::json;
using test::header_list;
using test::http_reply;

constexpr std::uint64_t trader = 10001;
constexpr std::uint64_t other_trader = 10002;
const std::string market_buy = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";

header_list keyed(const std::string& key) { return {{"Idempotency-Key", key}}; }

std::size_t open_positions(const test::trading_service& service, std::uint64_t login) {
  const http_reply reply = service.call("GET", "/v1/positions", login);
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return json::parse(reply.body).size();
}

void expect_error(const http_reply& reply, unsigned status, int code, const std::string& message) {
  EXPECT_EQ(reply.status, status) << reply.body;
  const json body = json::parse(reply.body);
  EXPECT_EQ(body.at("code"), code);
  EXPECT_EQ(body.at("error"), message);
}

TEST(service_retry, a_retry_after_a_time_out_returns_the_late_outcome_and_trades_once) {
  // Trades time out after half a second; the trade server answers this one
  // five seconds late.
  test::trading_service service(test::environment_map{{"KORVEX_MT5_REQUEST_TIMEOUT", "500"}});
  const std::size_t before = open_positions(service, trader);
  service.control().must({{"cmd", "delay"}, {"count", 1}, {"ms", 5000}});

  expect_error(service.call("POST", "/v1/orders/market", trader, market_buy, keyed("late-1")), 400, 10012,
               "Request timeout");
  // Retries before the verdict are told to come back and send nothing;
  // once it has come they get the real outcome.
  http_reply retried;
  ASSERT_TRUE(test::wait_until(
      [&] {
        retried = service.call("POST", "/v1/orders/market", trader, market_buy, keyed("late-1"));
        if (retried.status == 200) return true;
        expect_error(retried, 409, 3, "Idempotency-Key: the outcome of its request is not known yet");
        EXPECT_GE(std::stoi(retried.header("Retry-After")), 1);
        std::this_thread::sleep_for(std::chrono::milliseconds(100));
        return false;
      },
      test::service_deadline));
  EXPECT_EQ(retried.header("Idempotent-Replayed"), "true");
  const std::uint64_t order = json::parse(retried.body).at("order_id").get<std::uint64_t>();
  EXPECT_EQ(service.call("POST", "/v1/orders/market", trader, market_buy, keyed("late-1")).body, retried.body);
  EXPECT_EQ(open_positions(service, trader), before + 1);
  EXPECT_EQ(service.call("GET", "/v1/positions/" + std::to_string(order), trader).status, 200u);
}

class service_keys : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { service_ = std::make_unique<test::trading_service>(); }
  static void TearDownTestSuite() { service_.reset(); }

  static inline std::unique_ptr<test::trading_service> service_;
};

TEST_F(service_keys, fifty_concurrent_requests_with_one_key_make_one_trade_and_the_others_come_back_for_its_answer) {
  constexpr int requests = 50;
  const std::size_t before = open_positions(*service_, trader);
  // The first waits at the trade server, so the others arrive while it does.
  service_->control().must({{"cmd", "delay"}, {"count", 1}, {"ms", 1000}});
  const auto clients = service_->send_market_buys(trader, requests, keyed("burst-1"));
  std::string first_body;
  int answered = 0;
  for (auto& client : clients) {
    const http_reply reply = client->read_reply();
    if (reply.status == 409) {
      expect_error(reply, 409, 3, "Idempotency-Key is in use by a request in progress");
      EXPECT_GE(std::stoi(reply.header("Retry-After")), 1);
      continue;
    }
    ASSERT_EQ(reply.status, 200u) << reply.body;
    EXPECT_EQ(reply.header("Content-Type"), "application/json");
    if (first_body.empty()) first_body = reply.body;
    EXPECT_EQ(reply.body, first_body);
    ++answered;
  }
  EXPECT_GE(answered, 1);
  const http_reply later = service_->call("POST", "/v1/orders/market", trader, market_buy, keyed("burst-1"));
  EXPECT_EQ(later.body, first_body);
  EXPECT_EQ(later.header("Idempotent-Replayed"), "true");
  EXPECT_EQ(open_positions(*service_, trader), before + 1);
}

TEST_F(service_keys, a_key_reused_for_another_request_or_malformed_is_refused_and_changes_nothing) {
  const http_reply placed = service_->call("POST", "/v1/orders/market", trader, market_buy, keyed("reuse-1"));
  ASSERT_EQ(placed.status, 200u) << placed.body;
  const std::string ticket = std::to_string(json::parse(placed.body).at("order_id").get<std::uint64_t>());
  const std::size_t positions = open_positions(*service_, trader);

  const struct {
    const char* what;
    const char* method;
    std::string target;
    std::string body;
  } reuses[] = {
      {"another body", "POST", "/v1/orders/market",
       R"({"symbol": "EURUSD", "volume": 0.02, "type": "buy", "stopLoss": 0, "takeProfit": 0})"},
      {"another path", "POST", "/v1/orders/limit",
       R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0, "price": 1.05})"},
      {"another method", "DELETE", "/v1/positions/" + ticket, ""},
  };
  for (const auto& reuse : reuses) {
    SCOPED_TRACE(reuse.what);
    expect_error(service_->call(reuse.method, reuse.target, trader, reuse.body, keyed("reuse-1")), 422, 3,
                 "Idempotency-Key was used for another request");
  }
  // The first request's answer is still the key's.
  EXPECT_EQ(service_->call("POST", "/v1/orders/market", trader, market_buy, keyed("reuse-1")).body, placed.body);

  for (const std::string& key : {std::string(), std::string(65, 'k'), std::string("cl\xc3\xa9")}) {
    SCOPED_TRACE(key);
    expect_error(service_->call("POST", "/v1/orders/market", trader, market_buy, keyed(key)), 400, 3,
                 "Idempotency-Key must be 1 to 64 printable ASCII characters");
  }
  EXPECT_EQ(open_positions(*service_, trader), positions);
  EXPECT_EQ(service_->call("GET", "/v1/orders", trader).body, "[]");

  // Keys belong to their login: another account's same key is a new trade.
  const std::size_t others = open_positions(*service_, other_trader);
  const http_reply other = service_->call("POST", "/v1/orders/market", other_trader, market_buy, keyed("reuse-1"));
  ASSERT_EQ(other.status, 200u) << other.body;
  EXPECT_NE(other.body, placed.body);
  EXPECT_EQ(open_positions(*service_, other_trader), others + 1);
}

TEST_F(service_keys, a_request_refused_before_the_trade_server_gives_its_key_up) {
  const std::size_t positions = open_positions(*service_, trader);
  const std::string volume_step_off =
      R"({"symbol": "EURUSD", "volume": 0.015, "type": "buy", "stopLoss": 0, "takeProfit": 0})";
  expect_error(service_->call("POST", "/v1/orders/market", trader, volume_step_off, keyed("fixed-1")), 400, 10014,
               "step lots mismatch");
  // The client corrects its body and retries with the same key: it runs.
  const http_reply corrected = service_->call("POST", "/v1/orders/market", trader, market_buy, keyed("fixed-1"));
  EXPECT_EQ(corrected.status, 200u) << corrected.body;
  EXPECT_EQ(open_positions(*service_, trader), positions + 1);
}

}  // namespace
}  // namespace korvex
