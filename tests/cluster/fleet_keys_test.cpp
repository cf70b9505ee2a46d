// Idempotency keys across a fleet: one trade server, two gateways and the
// Redis they share. A retry finds the first request's answer whichever
// gateway it reaches, after a gateway's restart too, and a key is claimed
// once however many gateways race for it; with Redis gone keyed trades are
// refused without trading while everything else goes on.

#include "cluster_parts.h"

#include "support/redis_server.h"
#include "support/sim_control.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace korvex::test {
namespace {

// Header list carrying only the idempotency key; the key string alone ties a retry to its first
// request, whichever gateway receives it.
header_list keyed(const std::string& key) { return {{"Idempotency-Key", key}}; }

std::size_t positions_of(std::uint16_t port, std::uint64_t login) { return read_books(port, login).positions.size(); }

class fleet_keys : public ::testing::Test {
 protected:
  // The fleet is built once for the suite and shared by every test, so keys stored in Redis and
  // positions on the trade server persist between tests; each test therefore uses a login and key
  // names of its own and counts positions from a figure read before it trades.
  static void SetUpTestSuite() { fleet_ = std::make_unique<fleet>(); }
  static void TearDownTestSuite() { fleet_.reset(); }

  // Members are built in declaration order: the folder before every path under it, and Redis and
  // the trade server before the gateways that take their URL and port; teardown runs in reverse,
  // gateways first.
  struct fleet {
    scratch_folder folder;
    redis_server redis;
    trade_server server{folder.path() / "trade-data"};
    gateway a{folder.path() / "gateway-a", server.port(), {{"KORVEX_REDIS_URL", redis.url()}}};
    gateway b{folder.path() / "gateway-b", server.port(), {{"KORVEX_REDIS_URL", redis.url()}}};
  };
  static inline std::unique_ptr<fleet> fleet_;
  gateway& a = fleet_->a;
  gateway& b = fleet_->b;
};

TEST_F(fleet_keys, a_retry_through_the_other_gateway_gets_the_same_answer_and_trades_once) {
  constexpr std::uint64_t trader = 10002;
  const std::size_t before = positions_of(b.port(), trader);
  const http_reply first = call(a.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("fleet-1"));
  ASSERT_EQ(first.status, 200u) << first.body;

  // b never handled the first request, so the answer it replays must come from what the gateways
  // share.
  const http_reply retried = call(b.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("fleet-1"));
  EXPECT_EQ(retried.status, 200u);
  EXPECT_EQ(retried.body, first.body);
  EXPECT_EQ(retried.header("Idempotent-Replayed"), "true");
  // The key with another body, on the other gateway: refused, nothing done.
  const http_reply reused = call(b.port(), "POST", "/v1/orders/market", trader, market_buy(0.02), keyed("fleet-1"));
  EXPECT_EQ(reused.status, 422u) << reused.body;
  EXPECT_EQ(positions_of(b.port(), trader), before + 1);
}

TEST_F(fleet_keys, a_retry_after_the_first_gateway_was_killed_and_started_again_gets_the_same_answer) {
  constexpr std::uint64_t trader = 10003;
  const std::size_t before = positions_of(b.port(), trader);
  const http_reply first = call(a.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("fleet-2"));
  ASSERT_EQ(first.status, 200u) << first.body;
  a.kill();
  EXPECT_EQ(call(b.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("fleet-2")).body, first.body);
  // a comes back as a new process with nothing of the first request in its memory, yet replays it
  // too.
  a.start();
  const http_reply after_restart = call(a.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("fleet-2"));
  EXPECT_EQ(after_restart.status, 200u);
  EXPECT_EQ(after_restart.body, first.body);
  EXPECT_EQ(positions_of(a.port(), trader), before + 1);
}

TEST_F(fleet_keys, one_key_sent_to_both_gateways_at_once_trades_once) {
  constexpr std::uint64_t trader = 10004;
  constexpr int rounds = 10;
  const std::size_t before = positions_of(b.port(), trader);
  for (int round = 0; round < rounds; ++round) {
    SCOPED_TRACE(round);
    const header_list key = keyed("race-" + std::to_string(round));
    // Every other round the first waits at the trade server, so that the
    // second surely arrives while it runs; the others race as they come.
    if (round % 2 == 0)
      sim::testing::sim_control(fleet_->server.data()).must({{"cmd", "delay"}, {"count", 1}, {"ms", 500}});
    // sent_call sends without reading the reply, so both requests are in flight at once; the
    // replies are read only afterwards.
    const auto through_a = sent_call(a.port(), "POST", "/v1/orders/market", trader, market_buy(), key);
    const auto through_b = sent_call(b.port(), "POST", "/v1/orders/market", trader, market_buy(), key);
    std::vector<std::string> placed;
    for (const http_reply& reply : {through_a->read_reply(), through_b->read_reply()}) {
      // A 200 may be the trade itself or, if the request came after the winner finished, its
      // replay; the only other outcome allowed is 409 with a Retry-After, for a key whose first
      // request is still running.
      if (reply.status == 200) {
        placed.push_back(reply.body);
      } else {
        EXPECT_EQ(reply.status, 409u) << reply.body;
        EXPECT_FALSE(reply.header("Retry-After").empty());
      }
    }
    // At least one request must have placed the order; if both got 200 the bodies must be equal,
    // and with only one the check holds trivially.
    ASSERT_FALSE(placed.empty());
    EXPECT_EQ(placed.front(), placed.back());
  }
  EXPECT_EQ(positions_of(b.port(), trader), before + rounds);
}

TEST_F(fleet_keys, the_first_of_1500_keyed_trades_of_one_login_still_replays) {
  constexpr std::uint64_t trader = 10010;
  const std::uint64_t position =
      document(call(a.port(), "POST", "/v1/orders/market", trader, market_buy())).value("order_id", std::uint64_t{0});
  const std::string target = "/v1/positions/" + std::to_string(position) + "/parameters";
  // The body depends on i % 100, so levels(0) rebuilds the first request's exact body: a different
  // body under key many-0 would be refused as a reuse rather than replayed.
  const auto levels = [](int i) {
    return nlohmann::json{{"stopLoss", 0.5}, {"takeProfit", 2.0 + 0.001 * (i % 100)}}.dump();
  };
  for (int i = 0; i < 1500; ++i) {
    const http_reply changed =
        call(i % 2 ? b.port() : a.port(), "PATCH", target, trader, levels(i), keyed("many-" + std::to_string(i)));
    ASSERT_EQ(changed.status, 204u) << i << ": " << changed.body;
  }
  const http_reply replayed = call(b.port(), "PATCH", target, trader, levels(0), keyed("many-0"));
  EXPECT_EQ(replayed.status, 204u);
  EXPECT_EQ(replayed.header("Idempotent-Replayed"), "true");
}

TEST_F(fleet_keys, while_redis_is_down_keyed_trades_are_refused_without_trading_and_the_rest_goes_on) {
  constexpr std::uint64_t trader = 10001;
  const std::size_t before = positions_of(b.port(), trader);
  fleet_->redis.stop();
  for (gateway* through : {&a, &b}) {
    // Waits for each gateway to log the outage before sending, so the refusal tested comes from
    // the outage and not from a request that raced the stop.
    ASSERT_TRUE(wait_until([&] { return through->child().output().find("is down") != std::string::npos; }, patience));
    const http_reply refused =
        call(through->port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("outage"));
    EXPECT_EQ(refused.status, 503u) << refused.body;
    EXPECT_EQ(refused.header("Retry-After"), "1");
  }
  EXPECT_EQ(positions_of(a.port(), trader), before);
  // Requests without a key need no idempotency store: an unkeyed trade and an account read still
  // succeed, adding one position.
  EXPECT_EQ(call(a.port(), "POST", "/v1/orders/market", trader, market_buy()).status, 200u);
  EXPECT_EQ(call(b.port(), "GET", "/v1/account", trader).status, 200u);
  EXPECT_EQ(positions_of(b.port(), trader), before + 1);

  fleet_->redis.start();
  // Each gateway finds Redis again on its own reconnect timer and refuses
  // until then: the keyed order, through one gateway, once it is served.
  const auto served = [&](gateway& through) {
    http_reply reply;
    EXPECT_TRUE(wait_until(
        [&] {
          reply = call(through.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed("outage"));
          return reply.status != 503;
        },
        patience));
    return reply;
  };
  // Through b the key is new and trades; a, once it is back on Redis, replays b's answer.
  const http_reply placed = served(b);
  EXPECT_EQ(placed.status, 200u) << placed.body;
  const http_reply replayed = served(a);
  EXPECT_EQ(replayed.body, placed.body);
  // Two positions in all: the unkeyed trade, and one for the key sent twice.
  EXPECT_EQ(positions_of(a.port(), trader), before + 2);
}

}  // namespace
}  // namespace korvex::test
