// The shared buckets against a real redis-server of the test's own: two
// gateways' limiters, each with its own connection, on one login's budget;
// an outage of Redis and its return.

#include "limits/redis_buckets.h"

#include <gtest/gtest.h>

#include <future>

#include "limits/login_limiter.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

namespace korvex::limits {
namespace {

using namespace std::chrono_literals;
using clock_type = login_limiter::clock;

constexpr std::uint64_t login = 10001;
// A burst of ten and a token a second: the test takes far less than the
// seconds that would refill a bucket noticeably, and the lease is one token.
constexpr web::rate_limit limit{1, 10};

// One gateway: its own connection to Redis and its own limiter.
struct gateway {
  explicit gateway(const test::redis_server& redis)
      : client(std::make_shared<redis::client>(*redis::parse_url(redis.url()), redis::client_options{})),
        buckets(std::make_shared<redis_buckets>(client, "reads", limit)),
        limiter(limit, buckets) {}

  std::shared_ptr<redis::client> client;
  std::shared_ptr<redis_buckets> buckets;
  login_limiter limiter;
};

struct tally {
  int admitted = 0;
  clock_type::duration longest_wait{};
};

// `requests` requests of the login, alternating between the gateways, each
// once the lease its gateway asked Redis for has come: a PING on the same
// connection is answered after it.
tally send(std::vector<gateway*> gateways, int requests) {
  tally seen;
  for (int i = 0; i < requests; ++i) {
    gateway& through = *gateways[i % gateways.size()];
    clock_type::duration wait{};
    if (through.limiter.try_take(login, wait)) {
      ++seen.admitted;
    } else {
      seen.longest_wait = std::max(seen.longest_wait, wait);
    }
    through.client->run_sync({"PING"});
  }
  return seen;
}

std::optional<grant> take_now(redis_buckets& buckets, std::uint64_t of, std::int64_t tokens) {
  // Shared with the handler, which may still be returning when the test
  // goes on.
  const auto answer = std::make_shared<std::promise<std::optional<grant>>>();
  auto answered = answer->get_future();
  buckets.take_later(of, tokens, [answer](std::optional<grant> given) { answer->set_value(given); });
  return answered.get();
}

bool all_up(const std::vector<gateway*>& gateways, bool up) {
  return test::wait_until(
      [&] { return std::all_of(gateways.begin(), gateways.end(), [&](gateway* g) { return g->client->up() == up; }); });
}

// What two gateways may let through at most here: the burst, what comes
// back while the test runs, and a lease each.
constexpr int most_shared = 10 + 2 + 2;

TEST(redis_buckets, a_take_gets_what_the_bucket_holds_up_to_what_it_asks_and_then_the_wait) {
  test::redis_server redis;
  gateway one(redis);
  ASSERT_TRUE(all_up({&one}, true));
  redis_buckets& buckets = *one.buckets;
  const struct {
    std::int64_t asked;
    std::int64_t given;
    std::int64_t left;
  } takes[] = {{7, 7, 3}, {7, 3, 0}, {1, 0, 0}};
  for (const auto& take : takes) {
    const auto answer = take_now(buckets, login, take.asked);
    ASSERT_TRUE(answer);
    EXPECT_EQ(answer->tokens, take.given) << take.asked;
    EXPECT_EQ(answer->left, take.left) << take.asked;
    if (take.given > 0) continue;
    // A token a second: the next one within a second, never now.
    EXPECT_GT(answer->retry_after, 0ms);
    EXPECT_LE(answer->retry_after, 1s);
  }
  EXPECT_EQ(take_now(buckets, login + 1, 20)->tokens, 10) << "another login's bucket is full";
}

TEST(redis_buckets, an_empty_bucket_never_waits_longer_than_a_burst_whatever_redis_clock_did) {
  test::redis_server redis;
  gateway one(redis);
  ASSERT_TRUE(all_up({&one}, true));
  // Written by a clock far ahead of Redis's own now: as after a step back.
  ASSERT_FALSE(one.client->run_sync({"SET", "korvex:rate:reads:" + std::to_string(login), "1e18"})->is_error());
  const auto answer = take_now(*one.buckets, login, 1);
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->tokens, 0);
  EXPECT_GT(answer->retry_after, 0ms);
  EXPECT_LE(answer->retry_after, 10s) << "a burst of ten at a token a second";
}

TEST(redis_buckets, two_gateways_share_one_logins_budget_with_the_wait_of_the_shared_bucket) {
  test::redis_server redis;
  gateway first(redis), second(redis);
  ASSERT_TRUE(all_up({&first, &second}, true));

  const tally seen = send({&first, &second}, 40);
  EXPECT_GE(seen.admitted, 10);
  EXPECT_LE(seen.admitted, most_shared) << "each gateway counted on its own";
  EXPECT_GT(seen.longest_wait, 0ms);
  EXPECT_LE(seen.longest_wait, 1s);
  // Another login has a budget of its own.
  clock_type::duration wait{};
  EXPECT_TRUE(second.limiter.try_take(login + 1, wait));
}

TEST(redis_buckets, without_redis_each_gateway_has_its_own_bucket_and_shares_again_once_it_is_back) {
  test::redis_server redis;
  gateway first(redis), second(redis);
  ASSERT_TRUE(all_up({&first, &second}, true));
  ASSERT_LE(send({&first, &second}, 40).admitted, most_shared);

  redis.stop();
  ASSERT_TRUE(all_up({&first, &second}, false));
  // The gateways' own buckets were never touched: full, one each.
  EXPECT_EQ(send({&first}, 20).admitted, 10);
  EXPECT_EQ(send({&second}, 20).admitted, 10);

  // Back, and empty: one full shared bucket, although both gateways' own
  // buckets are spent.
  redis.start();
  ASSERT_TRUE(all_up({&first, &second}, true));
  const int admitted = send({&first, &second}, 40).admitted;
  EXPECT_GE(admitted, 10);
  EXPECT_LE(admitted, most_shared);
}

}  // namespace
}  // namespace korvex::limits
