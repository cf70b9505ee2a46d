// What only the Redis store does: keys shared by every gateway, named by
// login for a Redis Cluster, kept a day; no claim while Redis is gone, and
// none left behind by a claim whose reply came too late.

#include "idempotency/redis_idempotency_store.h"
#include "store_calls.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

namespace api {
namespace {

using namespace std::chrono_literals;
using kind = claim_outcome::kind;
using korvex::redis::client;
using testing::claim_now;
using testing::release_now;
using testing::settle_now;

// A gateway of the fleet: its own connection and store.
struct gateway_keys {
  explicit gateway_keys(const korvex::test::redis_server& server, client::options options = {})
      : redis(std::make_shared<client>(*korvex::redis::parse_url(server.url()), std::move(options))),
        keys(redis, idempotency_times{.running = 60s, .late_window = 600s},
             [](std::function<void()> work) { work(); }) {}

  std::shared_ptr<client> redis;
  redis_idempotency_store keys;
};

TEST(redis_store, every_gateway_sees_the_keys_of_one_login_in_its_slot_for_a_day) {
  korvex::test::redis_server server;
  gateway_keys a(server);
  gateway_keys b(server);
  const claim_outcome first = claim_now(a.keys, 10001, "order-1", "{buy}");
  ASSERT_EQ(first.what, kind::first);
  EXPECT_EQ(claim_now(b.keys, 10001, "order-1", "{buy}").what, kind::in_progress);
  EXPECT_EQ(claim_now(b.keys, 10001, "order-1", "{sell}").what, kind::mismatch);
  settle_now(a.keys, first.claim, {200, "application/json", R"({"order_id":1})"});
  EXPECT_EQ(claim_now(b.keys, 10001, "order-1", "{buy}").answer.body, R"({"order_id":1})");

  // The login in braces: a Redis Cluster puts every key of it on one node.
  const std::string name = "korvex:idem:{10001}:order-1";
  EXPECT_EQ(redis_key_name(10001, "order-1"), name);
  const auto ttl = a.redis->run_sync({"PTTL", name});
  ASSERT_TRUE(ttl);
  EXPECT_GT(ttl->integer, std::chrono::milliseconds(23h + 59min).count());
  EXPECT_LE(ttl->integer, std::chrono::milliseconds(24h).count());
}

TEST(redis_store, of_claims_from_many_gateways_at_once_exactly_one_runs) {
  korvex::test::redis_server server;
  std::vector<std::unique_ptr<gateway_keys>> fleet;
  for (int i = 0; i < 4; ++i) fleet.push_back(std::make_unique<gateway_keys>(server));
  constexpr int keys = 50;
  std::atomic<int> firsts[keys] = {};
  std::vector<std::thread> claimers;
  for (auto& gateway : fleet) {
    claimers.emplace_back([&, &store = gateway->keys] {
      for (int k = 0; k < keys; ++k) {
        if (claim_now(store, 10001, "k" + std::to_string(k), "{}").what == kind::first) ++firsts[k];
      }
    });
  }
  for (auto& claimer : claimers) claimer.join();
  for (int k = 0; k < keys; ++k) EXPECT_EQ(firsts[k], 1) << k;
}

TEST(redis_store, without_redis_nothing_is_claimed_and_every_step_still_ends) {
  korvex::test::redis_server server;
  client::options quick;
  quick.idle_check = 50ms;
  gateway_keys gateway(server, quick);
  const claim_outcome first = claim_now(gateway.keys, 10001, "k", "{}");
  ASSERT_EQ(first.what, kind::first);

  server.stop();
  ASSERT_TRUE(korvex::test::wait_until([&] { return !gateway.redis->up(); }));
  EXPECT_EQ(claim_now(gateway.keys, 10001, "other", "{}").what, kind::unavailable);
  settle_now(gateway.keys, first.claim, {200, "", ""});
  release_now(gateway.keys, first.claim);

  // Back, empty (nothing was saved): keys are claimed again.
  server.start();
  ASSERT_TRUE(korvex::test::wait_until([&] { return gateway.redis->up(); }));
  EXPECT_EQ(claim_now(gateway.keys, 10001, "other", "{}").what, kind::first);
}

TEST(redis_store, a_claim_whose_reply_came_too_late_is_given_up_so_that_the_retry_runs) {
  korvex::test::redis_server server;
  gateway_keys gateway(server);
  // Redis knows the claim script from then on.
  ASSERT_EQ(claim_now(gateway.keys, 10001, "known", "{}").what, kind::first);
  // Redis takes the claim but answers after the client stopped waiting.
  server.pause();
  EXPECT_EQ(claim_now(gateway.keys, 10001, "slow", "{}").what, kind::unavailable);
  server.resume();
  client look{*korvex::redis::parse_url(server.url()), {}};
  ASSERT_TRUE(korvex::test::wait_until([&] {
    const auto kept = look.run_sync({"EXISTS", redis_key_name(10001, "slow")});
    return kept && kept->integer == 1;
  })) << "Redis never ran the claim";
  ASSERT_TRUE(korvex::test::wait_until([&] { return gateway.redis->up(); }));

  // The client heard a refusal: its retry trades, and only once.
  EXPECT_EQ(claim_now(gateway.keys, 10001, "slow", "{}").what, kind::first);
  EXPECT_EQ(claim_now(gateway.keys, 10001, "slow", "{}").what, kind::in_progress);
}

}  // namespace
}  // namespace api
