// A read-only token ("scope": "read") on every /v1 route: every read answers
// as it does for a full token, every trading route 403 with the empty body
// of any refused token, before anything is done.

#include <string>

#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "test_tokens.h"
#include "trading_route_list.h"

namespace {

using korvex::test::http_reply;

constexpr std::uint64_t trader = 10001;

// Claims for trader, with scope set only when one is given; nullptr leaves the claim out, which
// counts as a full token.
std::string token_with_scope(const char* scope) {
  nlohmann::json claims = test::login_claims(std::to_string(trader));
  if (scope != nullptr) claims["scope"] = scope;
  return "Bearer " + test::signed_token(claims);
}

// Built once, when the test program starts, and shared by all the tests here.
const std::string read_only = token_with_scope("read");
const std::string full = token_with_scope(nullptr);

class scope_routes : public test::shared_gateway<> {
 protected:
  static http_reply send(const std::string& method, const std::string& target, const std::string& bearer,
                         std::string body = {}) {
    return gateway_->request(method, target, 0, {{"Authorization", bearer}}, std::move(body));
  }
  // Read from the manager directly, so the count does not depend on any route.
  static unsigned open_positions() { return gateway_->manager().get_positions(trader)->Total(); }
};

TEST_F(scope_routes, a_read_only_token_reads_everything_as_a_full_token_does) {
  // From the epoch to now, in milliseconds.
  const std::string window = "?from=0&to=" + std::to_string(test::unix_time_in(0) * 1000) + "&offset=0&limit=10";
  const std::string targets[] = {"/v1/ping",
                                 "/v1/account",
                                 "/v1/symbols",
                                 "/v1/symbols/EURUSD/spec",
                                 "/v1/ticks/snapshot?symbol=EURUSD",
                                 "/v1/orders",
                                 "/v1/orders/1",
                                 "/v1/orders/history" + window,
                                 "/v1/positions",
                                 "/v1/positions/1",
                                 "/v1/deals/history" + window,
                                 "/v1/candles/EURUSD/history?from=0&to=86400000"};
  for (const std::string& target : targets) {
    // HEAD is checked as well as GET; each status only has to be the one the full token gets, so a
    // 400 for /v1/orders/1 passes as long as both tokens get it.
    for (const std::string method : {"GET", "HEAD"}) {
      SCOPED_TRACE(method + " " + target);
      const unsigned status = send(method, target, read_only).status;
      EXPECT_NE(status, 403u);
      EXPECT_EQ(status, send(method, target, full).status);
    }
  }
}

// Every route gets the body of a real market buy, so a route that acted before checking the scope
// would open a position.
TEST_F(scope_routes, a_read_only_token_is_refused_on_every_trading_route_before_it_acts) {
  const std::string market_buy =
      R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";
  const unsigned positions = open_positions();
  for (const auto& route : test::trading_routes) {
    SCOPED_TRACE(std::string(route.method) + " " + route.target);
    const http_reply refused = send(route.method, route.target, read_only, market_buy);
    EXPECT_EQ(refused.status, 403u);
    EXPECT_EQ(refused.body, "");
    EXPECT_FALSE(refused.has_header("Content-Type"));
    // A token with "trade" in its scope and a broken body gets past the scope check without
    // placing anything.
    EXPECT_NE(send(route.method, route.target, token_with_scope("read trade"), "{").status, 403u);
  }
  // No position was opened by the refused requests; the buy that follows shows that the same body,
  // sent with a full token, opens one.
  EXPECT_EQ(open_positions(), positions);
  EXPECT_EQ(send("POST", "/v1/orders/market", full, market_buy).status, 200u);
  EXPECT_EQ(open_positions(), positions + 1);
}

}  // namespace
