/*
 * Drives rate_limiter with explicit time points, so each case is exact and needs no sleeping. Each
 * key gets a bucket of burst tokens refilled at per_second. try_take either takes a token or
 * reports the wait until one is back, and can also fill a bucket_view with the tokens left and a
 * reset time. Further tests cover a limiter switched off by a zero rate, the bound on stored keys,
 * and four threads racing for one bucket.
 */
#include "web/rate_limiter.h"

#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>
#include <vector>

namespace web {
namespace {

using namespace std::chrono_literals;

TEST(rate_limiter, passes_a_burst_then_one_request_per_interval) {
  rate_limiter limiter({.per_second = 10, .burst = 3});
  const auto t0 = rate_limiter::clock::time_point(100s);
  rate_limiter::clock::duration wait{};
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.try_take("a", wait, t0)) << i;
  ASSERT_FALSE(limiter.try_take("a", wait, t0));
  // At 10 per second one token comes back every 1000 / 10 = 100 ms, so the refused request waits
  // 100 ms, which retry_after_seconds turns into 1 s rather than 0.
  EXPECT_EQ(wait, 100ms);
  EXPECT_EQ(retry_after_seconds(wait), 1);

  // At 99 ms the token is not yet back; at 100 ms exactly one is, and taking it leaves the bucket
  // empty again.
  EXPECT_FALSE(limiter.try_take("a", wait, t0 + 99ms));
  EXPECT_TRUE(limiter.try_take("a", wait, t0 + 100ms));
  EXPECT_FALSE(limiter.try_take("a", wait, t0 + 100ms));
  // Another key has its own bucket.
  EXPECT_TRUE(limiter.try_take("b", wait, t0));
  // A quiet key fills up again, but never beyond its burst.
  for (int i = 0; i < 3; ++i) EXPECT_TRUE(limiter.try_take("a", wait, t0 + 1h)) << i;
  // After an hour the bucket holds only the burst of 3, not the 36000 tokens the hour would have
  // added.
  EXPECT_FALSE(limiter.try_take("a", wait, t0 + 1h));
}

TEST(rate_limiter, the_view_counts_down_to_the_refusal_and_then_says_its_wait) {
  // Ten a second, a burst of four: full again 400 ms after a burst.
  rate_limiter limiter({.per_second = 10, .burst = 4});
  const auto t0 = rate_limiter::clock::time_point(100s);
  rate_limiter::clock::duration wait{};
  // While tokens remain, reset is the time until the bucket is full: 1, 2 and 3 missing tokens
  // give 100, 200 and 300 ms. Once it is empty, reset is the time to the next single token. At 350
  // ms, 2.5 tokens have returned since the take at 100 ms, and this take leaves 1.5. That is shown
  // as 1 remaining, with 2.5 × 100 = 250 ms until full.
  const struct {
    rate_limiter::clock::duration at;
    bool admitted;
    std::int64_t remaining;
    rate_limiter::clock::duration reset;
  } requests[] = {
      {0ms, true, 3, 100ms},
      {0ms, true, 2, 200ms},
      {0ms, true, 1, 300ms},
      {0ms, true, 0, 100ms},
      {0ms, false, 0, 100ms},
      {50ms, false, 0, 50ms},
      {100ms, true, 0, 100ms},  // the token that came back, and none
                                // after it
      {350ms, true, 1, 250ms},  // two more came back meanwhile
  };
  for (const auto& request : requests) {
    bucket_view view{-1, -1s};
    EXPECT_EQ(limiter.try_take("a", wait, t0 + request.at, &view), request.admitted) << request.at.count();
    EXPECT_EQ(view.remaining, request.remaining) << request.at.count();
    EXPECT_EQ(view.reset, request.reset) << request.at.count();
    // A refusal's view waits exactly as long as it tells the client to.
    if (!request.admitted) {
      EXPECT_EQ(view.reset, wait);
    }
  }
}

TEST(rate_limiter, switched_off_passes_everything_and_remembers_nothing) {
  // A zero rate switches limiting off: every take passes and no bucket is kept, so size stays 0.
  rate_limiter limiter({.per_second = 0, .burst = 1});
  rate_limiter::clock::duration wait{};
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.try_take("a", wait));
  EXPECT_EQ(limiter.size(), 0u);
}

TEST(rate_limiter, a_flood_of_keys_stays_within_the_key_bound) {
  // The second argument bounds the kept keys; 100000 distinct keys at one instant must leave at
  // most 64 * 32 = 2048 buckets.
  rate_limiter limiter({.per_second = 1, .burst = 1}, 64 * 32);
  const auto t0 = rate_limiter::clock::time_point(100s);
  rate_limiter::clock::duration wait{};
  for (int i = 0; i < 100'000; ++i) limiter.try_take("key" + std::to_string(i), wait, t0);
  EXPECT_LE(limiter.size(), 64u * 32u);
}

TEST(rate_limiter, threads_together_never_take_more_than_the_burst) {
  rate_limiter limiter({.per_second = 1, .burst = 1000});
  const auto t0 = rate_limiter::clock::time_point(100s);
  std::atomic<int> taken{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < 4; ++t)
    threads.emplace_back([&] {
      rate_limiter::clock::duration wait{};
      for (int i = 0; i < 1000; ++i)
        if (limiter.try_take("shared", wait, t0)) ++taken;
    });
  for (auto& thread : threads) thread.join();
  // All 4000 attempts share one instant, so nothing refills and exactly the burst of 1000
  // succeeds; this holds only if each take on a bucket is atomic.
  EXPECT_EQ(taken.load(), 1000);
}

}  // namespace
}  // namespace web
