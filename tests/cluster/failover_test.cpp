// Keyed trades across a failover of the shared Redis: a master whose
// replica hears it late (its replication passes a proxy that holds it back),
// three sentinels, two gateways that find the master through them. The
// master is killed and the late part of its replication lost with the
// proxy: a key answered before stays answered on the promoted replica, as
// an answer counts only once the replica had it; the gateways follow the new
// master by themselves and nothing is traded twice.

#include "cluster_parts.h"
#include "delaying_proxy.h"

#include "support/redis_sentinel.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <cstdio>
#include <map>
#include <string>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t trader = 10004;

header_list keyed(const std::string& key) { return {{"Idempotency-Key", key}}; }

struct sentinel_fleet {
  environment_map redis_settings() const {
    return {{"KORVEX_REDIS_SENTINELS",
             sentinels[0].address() + "," + sentinels[1].address() + "," + sentinels[2].address()},
            {"KORVEX_REDIS_SENTINEL_MASTER", "korvex"},
            // The replica hears the master 300 ms late, so WAIT needs that long.
            {"KORVEX_REDIS_WAIT_TIMEOUT", "1000"}};
  }

  scratch_folder folder;
  redis_server master;
  std::unique_ptr<delaying_proxy> late_link = std::make_unique<delaying_proxy>(master.port(), 300ms);
  redis_server replica{{"--replicaof", "127.0.0.1", std::to_string(late_link->port())}};
  bool replica_in_sync = wait_until([this] { return master.connected_replicas() == 1; }, patience);
  redis_sentinel sentinels[3] = {
      {"korvex", master.port(), 2}, {"korvex", master.port(), 2}, {"korvex", master.port(), 2}};
  // A failover needs two of them to agree, so they must know each other.
  bool sentinels_met = wait_until(
      [this] {
        return sentinels[0].other_sentinels() == 2 && sentinels[1].other_sentinels() == 2 &&
               sentinels[2].other_sentinels() == 2;
      },
      patience);
  trade_server server{folder.path() / "trade-data"};
  gateway a{folder.path() / "gateway-a", server.port(), redis_settings()};
  gateway b{folder.path() / "gateway-b", server.port(), redis_settings()};
};

TEST(failover, keys_answered_before_the_master_died_replay_after_it_and_nothing_trades_twice) {
  sentinel_fleet fleet;
  ASSERT_TRUE(fleet.replica_in_sync);
  ASSERT_TRUE(fleet.sentinels_met);
  gateway* const through[] = {&fleet.a, &fleet.b};
  const std::size_t deals_before = read_books(fleet.a.port(), trader).deal_orders.size();
  std::map<std::string, std::string> answered;  // key: the body of its 200
  int sent = 0;
  // One keyed trade through each gateway in turn; true when it was placed.
  const auto trade = [&] {
    const std::string key = "failover-" + std::to_string(sent);
    const http_reply reply =
        call(through[sent++ % 2]->port(), "POST", "/v1/orders/market", trader, market_buy(), keyed(key));
    if (reply.status == 200) answered[key] = reply.body;
    // Refused before the trade server: 503 while Redis or its replica
    // cannot take the claim.
    EXPECT_TRUE(reply.status == 200 || reply.status == 503) << reply.status << " " << reply.body;
    return reply.status == 200;
  };
  for (int i = 0; i < 16; ++i) trade();

  fleet.master.kill();
  fleet.late_link.reset();
  const auto killed = std::chrono::steady_clock::now();
  ASSERT_TRUE(wait_until([&] { return sent < 50000 && trade(); }, patience));
  const auto back = std::chrono::steady_clock::now() - killed;
  std::printf("keyed trades answered again %lld ms after the master's SIGKILL\n",
              static_cast<long long>(std::chrono::duration_cast<std::chrono::milliseconds>(back).count()));
  // Both gateways, without a restart.
  for (int i = 0; i < 4; ++i) EXPECT_TRUE(wait_until([&] { return sent < 50000 && trade(); }, patience));

  for (const auto& [key, body] : answered) {
    SCOPED_TRACE(key);
    const http_reply retried = call(fleet.b.port(), "POST", "/v1/orders/market", trader, market_buy(), keyed(key));
    EXPECT_EQ(retried.status, 200u);
    EXPECT_EQ(retried.body, body);
    EXPECT_EQ(retried.header("Idempotent-Replayed"), "true");
  }
  // Every placed key one deal; the refused ones none, retries none.
  EXPECT_EQ(read_books(fleet.a.port(), trader).deal_orders.size(), deals_before + answered.size());
  expect_consistent(read_books(fleet.a.port(), trader), trader);
}

}  // namespace
}  // namespace korvex::test
