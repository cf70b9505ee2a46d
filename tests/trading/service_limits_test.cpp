// Rate limits of the real service: one login's flood of trades is refused
// with 429 while another login trades on, and one client address is held
// to its limit whatever it sends, refused tokens and WebSocket upgrades
// included. The limits are set small; requests go out until the first 429,
// a bounded number of times.

#include "trading_service.h"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <functional>
#include <stdexcept>
#include <string>

namespace korvex {
namespace {

using nlohmann::json;
using test::http_reply;

constexpr std::uint64_t flooding_trader = 10005;
constexpr std::uint64_t quiet_trader = 10006;
const std::string market_buy = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";
constexpr int attempts = 30;

void expect_rate_limited(const http_reply& reply) {
  ASSERT_EQ(reply.status, 429u) << reply.body;
  EXPECT_GE(std::stoi(reply.header("Retry-After")), 1);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(json::parse(reply.body), json::parse(R"({"code":10024,"error":"Too many requests"})"));
}

// Sends until the first 429 (at most `attempts` times); the answers before
// it must be `allowed`. Answers how many went through before it, or -1
// when none was refused.
int sent_before_refusal(const std::function<http_reply()>& send, unsigned allowed) {
  for (int sent = 0; sent < attempts; ++sent) {
    const http_reply reply = send();
    if (reply.status == 429) {
      expect_rate_limited(reply);
      return sent;
    }
    EXPECT_EQ(reply.status, allowed) << reply.body;
  }
  return -1;
}

TEST(service_limits, a_logins_trade_flood_gets_429_while_another_login_trades) {
  test::trading_service service(
      test::environment_map{{"KORVEX_RATE_TRADES_PER_SEC", "1"}, {"KORVEX_RATE_TRADES_BURST", "3"}});
  const auto open_positions = [&] {
    const http_reply positions = service.call("GET", "/v1/positions", flooding_trader);
    EXPECT_EQ(positions.status, 200u) << "reads have their own bucket";
    return json::parse(positions.body).size();
  };
  const std::size_t before = open_positions();
  const int traded =
      sent_before_refusal([&] { return service.call("POST", "/v1/orders/market", flooding_trader, market_buy); }, 200);
  // The burst went through, and a refusal came soon after it.
  EXPECT_GE(traded, 3);
  EXPECT_LT(traded, attempts);
  // Refused trades sent nothing.
  EXPECT_EQ(open_positions(), before + traded);

  // The other login has a full bucket of its own.
  for (int trade = 0; trade < 3; ++trade)
    EXPECT_EQ(service.call("POST", "/v1/orders/market", quiet_trader, market_buy).status, 200u);
}

TEST(service_limits, one_address_is_limited_for_every_kind_of_request) {
  test::trading_service service(
      test::environment_map{{"KORVEX_RATE_ADDRESS_PER_SEC", "1"}, {"KORVEX_RATE_ADDRESS_BURST", "5"}});
  // Without a token every request is refused 403, and each still counts.
  const int refused =
      sent_before_refusal([&] { return test::http_request("127.0.0.1", service.port(), "GET", "/v1/account"); }, 403);
  EXPECT_GE(refused, 1);
  EXPECT_LT(refused, attempts);

  // Once the address's bucket is empty, a good token does not help, nor does
  // a WebSocket upgrade.
  const std::string upgrade =
      "GET /v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n";
  const struct {
    const char* what;
    std::function<http_reply()> send;
    unsigned allowed;
  } kinds[] = {
      {"with a token", [&] { return service.call("GET", "/v1/account", quiet_trader); }, 200},
      {"a WebSocket upgrade",
       [&] {
         test::http_client client("127.0.0.1", service.port());
         client.send_raw(upgrade);
         return client.read_reply();
       },
       101},
  };
  for (const auto& kind : kinds) {
    SCOPED_TRACE(kind.what);
    // A token that came back meanwhile may let one through.
    EXPECT_GE(sent_before_refusal(kind.send, kind.allowed), 0);
  }
}

// The value of parameter `name` ("r", "t") of a "RateLimit" field.
std::int64_t limit_parameter(const std::string& field, const std::string& name) {
  const auto at = field.find(";" + name + "=");
  if (at == std::string::npos) throw std::runtime_error("no " + name + " in " + field);
  return std::stoll(field.substr(at + name.size() + 2));
}

TEST(service_limits, the_ratelimit_fields_count_down_to_the_429_and_match_it) {
  test::trading_service service(test::environment_map{{"KORVEX_RATE_READS_PER_SEC", "1"},
                                                      {"KORVEX_RATE_READS_BURST", "5"},
                                                      {"KORVEX_RATE_TRADES_PER_SEC", "1"},
                                                      {"KORVEX_RATE_TRADES_BURST", "3"}});
  std::int64_t last = 5;
  http_reply reply;
  for (int sent = 0; sent < attempts; ++sent) {
    reply = service.call("GET", "/v1/account", flooding_trader);
    EXPECT_EQ(reply.header("RateLimit-Policy"), R"("reads";q=5;w=5)");
    const std::string field = reply.header("RateLimit");
    ASSERT_EQ(field.rfind(R"("reads";)", 0), 0u) << field;
    if (reply.status == 429) break;
    ASSERT_EQ(reply.status, 200u) << reply.body;
    const std::int64_t remaining = limit_parameter(field, "r");
    // One less each time, unless a token came back meanwhile (a second
    // passed on a slow machine).
    EXPECT_LE(remaining, last) << field;
    EXPECT_GE(remaining, last - 1) << field;
    if (sent == 0) {
      EXPECT_EQ(remaining, 4) << "a full bucket less this request";
    }
    EXPECT_GE(limit_parameter(field, "t"), 1) << field;
    last = remaining;
  }
  ASSERT_EQ(reply.status, 429u);
  EXPECT_EQ(last, 0) << "the answer before the 429 said none were left";
  EXPECT_EQ(limit_parameter(reply.header("RateLimit"), "r"), 0);
  EXPECT_EQ(limit_parameter(reply.header("RateLimit"), "t"), std::stoll(reply.header("Retry-After")));

  // A trade's answer, which comes later from another thread, carries the
  // trades' own fields.
  const http_reply trade = service.call("POST", "/v1/orders/market", flooding_trader, market_buy);
  EXPECT_EQ(trade.status, 200u) << trade.body;
  EXPECT_EQ(trade.header("RateLimit-Policy"), R"("trades";q=3;w=3)");
  EXPECT_EQ(trade.header("RateLimit"), R"("trades";r=2;t=1)");
}

}  // namespace
}  // namespace korvex
