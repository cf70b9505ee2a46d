// The lease design of the per-login limits against a shared bucket kept in
// memory: several gateways' limiters on one bucket, a store that refuses,
// one that does not answer, one whose answers are held back.

#include "limits/login_limiter.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <condition_variable>
#include <cstring>
#include <deque>
#include <future>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include "support/wait_until.h"

namespace korvex::limits {
namespace {

using namespace std::chrono_literals;
using clock_type = login_limiter::clock;

// One bucket per login in this process, standing in for the shared store:
// a take of n tokens takes them one by one from a plain limiter. Answers
// later on a thread of its own, like a store across the network, and holds
// its answers back while told to, like a slow one.
class memory_buckets final : public shared_buckets {
 public:
  explicit memory_buckets(web::rate_limit limit) : bucket_(limit) {
    worker_ = std::thread([this] { answer_queued(); });
  }
  ~memory_buckets() override {
    {
      std::lock_guard lock(mutex_);
      stopping_ = true;
      holding_ = false;
    }
    queued_.notify_all();
    worker_.join();
  }

  bool up() const override { return reachable; }

  void take_later(std::uint64_t login, std::int64_t tokens, std::function<void(std::optional<grant>)> done) override {
    {
      std::lock_guard lock(mutex_);
      ++unanswered_;
      queue_.push_back([this, login, tokens, done = std::move(done)] { done(take(login, tokens)); });
    }
    queued_.notify_one();
  }

  void hold_answers(bool hold) {
    {
      std::lock_guard lock(mutex_);
      holding_ = hold;
    }
    queued_.notify_all();
  }

  // Every ask so far has had its answer.
  bool all_answered() {
    return test::wait_until([this] {
      std::lock_guard lock(mutex_);
      return unanswered_ == 0;
    });
  }

  std::atomic<bool> reachable{true};
  std::atomic<bool> answering{true};
  std::atomic<std::int64_t> round_trips{0};
  std::atomic<std::int64_t> granted{0};

 private:
  std::optional<grant> take(std::uint64_t login, std::int64_t tokens) {
    ++round_trips;
    if (!answering) return std::nullopt;
    grant given;
    std::string key(sizeof login, '\0');
    std::memcpy(key.data(), &login, sizeof login);
    clock_type::duration wait{};
    while (given.tokens < tokens && bucket_.try_take(key, wait)) ++given.tokens;
    if (given.tokens == 0) given.retry_after = wait;
    granted += given.tokens;
    return given;
  }

  void answer_queued() {
    std::unique_lock lock(mutex_);
    while (true) {
      queued_.wait(lock, [this] { return stopping_ || (!holding_ && !queue_.empty()); });
      if (queue_.empty()) return;
      auto next = std::move(queue_.front());
      queue_.pop_front();
      lock.unlock();
      next();
      lock.lock();
      --unanswered_;
    }
  }

  web::rate_limiter bucket_;
  std::mutex mutex_;
  std::condition_variable queued_;
  std::deque<std::function<void()>> queue_;
  int unanswered_ = 0;
  bool holding_ = false;
  bool stopping_ = false;
  std::thread worker_;
};

constexpr std::uint64_t login = 10001;

TEST(lease_size, is_a_small_part_of_the_rate_and_the_burst) {
  const struct {
    web::rate_limit limit;
    std::int64_t lease;
  } cases[] = {
      {{50, 100}, 5},      // the default trade limit: a tenth of a second
      {{500, 1000}, 50},   // the default read limit
      {{1000, 32}, 2},     // a small burst bounds it
      {{1, 1}, 1},         // never below one
      {{1e6, 1e6}, 1000},  // nor above a thousand
  };
  for (const auto& c : cases) EXPECT_EQ(lease_size(c.limit), c.lease) << c.limit.per_second << "/" << c.limit.burst;
}

TEST(login_limiter, gateways_taking_leases_at_once_stay_within_rate_burst_and_the_leases_held) {
  const web::rate_limit limit{2000, 200};
  auto shared = std::make_shared<memory_buckets>(limit);
  constexpr int gateways = 2;
  constexpr int threads_per_gateway = 2;
  std::vector<std::unique_ptr<login_limiter>> limiters;
  for (int g = 0; g < gateways; ++g) limiters.push_back(std::make_unique<login_limiter>(limit, shared));

  std::atomic<std::int64_t> admitted{0};
  const auto start = clock_type::now();
  std::vector<std::thread> clients;
  for (int t = 0; t < gateways * threads_per_gateway; ++t) {
    clients.emplace_back([&, t] {
      clock_type::duration wait{};
      for (int i = 0; i < 200'000 && clock_type::now() - start < 300ms; ++i) {
        if (limiters[t % gateways]->try_take(login, wait)) ++admitted;
      }
    });
  }
  for (auto& client : clients) client.join();
  const double seconds = std::chrono::duration<double>(clock_type::now() - start).count();

  const double bound = limit.per_second * seconds + limit.burst + gateways * lease_size(limit);
  EXPECT_LE(admitted.load(), bound);
  // What was lent while top-ups were out is paid back once they answer.
  ASSERT_TRUE(shared->all_answered());
  EXPECT_LE(admitted.load(), shared->granted.load() + gateways * lease_size(limit));
  // The gateways did get the shared budget, not just a lease each.
  EXPECT_GE(admitted.load(), limit.burst);
}

TEST(login_limiter, most_requests_spend_the_lease_without_a_round_trip) {
  const web::rate_limit limit{1e6, 1e6};
  auto shared = std::make_shared<memory_buckets>(limit);
  login_limiter limiter(limit, shared);
  clock_type::duration wait{};
  constexpr int requests = 10'000;
  for (int i = 0; i < requests; ++i) {
    // A top-up still out as the lease and its credit run dry refuses; the
    // next attempt finds it answered.
    while (!limiter.try_take(login, wait)) std::this_thread::yield();
  }
  // One top-up per half lease, a few more when a top-up is still out as the
  // lease runs dry.
  EXPECT_LE(shared->round_trips.load(), 4 * requests / lease_size(limit));
}

// What the waiting requests of one burst heard, each of them once.
struct heard {
  std::mutex mutex;
  std::vector<login_limiter::decision> decisions;
  int told_twice = 0;

  login_limiter::waiter make() {
    auto once = std::make_shared<std::atomic<bool>>(false);
    return [this, once](const login_limiter::decision& made) {
      std::lock_guard lock(mutex);
      if (once->exchange(true)) ++told_twice;
      decisions.push_back(made);
    };
  }
  std::size_t admitted() {
    std::lock_guard lock(mutex);
    return std::count_if(decisions.begin(), decisions.end(), [](const auto& d) { return d.admitted; });
  }
  std::size_t count() {
    std::lock_guard lock(mutex);
    return decisions.size();
  }
};

TEST(login_limiter, a_burst_beyond_the_lent_lease_waits_for_the_top_up_and_gets_what_the_shared_bucket_holds) {
  const web::rate_limit limit{1000, 1000};
  const std::int64_t lease = lease_size(limit);
  const std::int64_t burst = 4 * lease;
  const struct {
    const char* store;
    double shared_burst;  // what the shared bucket holds (other gateways took the rest)
    bool answering;
    std::int64_t admitted;  // of the burst
  } cases[] = {
      {"holds the burst", 1000, true, burst},
      // What the store grants, and what the lease lent besides.
      {"holds less", static_cast<double>(2 * lease + lease / 2), true, 2 * lease + lease / 2 + lease},
      // The asks go unanswered: the gateway's own bucket decides.
      {"silent", 1000, false, burst},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    // Next to no refill while the test runs.
    auto shared = std::make_shared<memory_buckets>(web::rate_limit{1e-3, c.shared_burst});
    shared->answering = c.answering;
    login_limiter limiter(limit, shared);
    shared->hold_answers(true);
    heard waited;
    std::int64_t admitted_at_once = 0;
    std::int64_t waiting = 0;
    const std::function<login_limiter::waiter()> wait = [&] { return waited.make(); };
    // On a thread of its own, so that a request that waited for the store
    // shows as one that never came back.
    auto requests = std::async(std::launch::async, [&] {
      for (std::int64_t i = 0; i < burst; ++i) {
        const auto made = limiter.take_or_wait(login, wait);
        if (!made) ++waiting;
        if (made && made->admitted) ++admitted_at_once;
      }
    });
    if (requests.wait_for(20s) != std::future_status::ready) {
      shared->hold_answers(false);
      FAIL() << "a request waited for the store on its thread";
    }
    EXPECT_EQ(admitted_at_once, lease) << "one lease lent";
    EXPECT_EQ(waiting, burst - lease);
    EXPECT_EQ(waited.count(), 0u) << "decided before the top-up's answer";
    // try_take, for the callers that cannot wait, still refuses meanwhile.
    clock_type::duration retry_after{};
    EXPECT_FALSE(limiter.try_take(login, retry_after));
    EXPECT_EQ(retry_after, 1ms) << "a token's time";

    shared->hold_answers(false);
    ASSERT_TRUE(shared->all_answered());
    ASSERT_TRUE(test::wait_until([&] { return waited.count() == static_cast<std::size_t>(waiting); }));
    EXPECT_EQ(waited.told_twice, 0);
    EXPECT_EQ(admitted_at_once + static_cast<std::int64_t>(waited.admitted()), c.admitted);
    if (c.answering) {
      EXPECT_LE(c.admitted, shared->granted.load() + lease) << "what the store granted and one lease lent";
    }
    for (const auto& d : waited.decisions) {
      if (!d.admitted) {
        EXPECT_GT(d.retry_after, 0ms);
      }
    }
  }
}

TEST(login_limiter, a_gateway_holds_or_lends_at_most_one_lease_of_a_login) {
  const web::rate_limit limit{1000, 1000};
  const std::int64_t lease = lease_size(limit);
  auto shared = std::make_shared<memory_buckets>(limit);
  login_limiter limiter(limit, shared);
  std::int64_t admitted = 0;
  clock_type::duration wait{};
  // Each request once every ask before it is answered, through lending,
  // paying back, top-ups and a lease held full.
  for (int i = 0; i < 4 * lease; ++i) {
    if (limiter.try_take(login, wait)) ++admitted;
    ASSERT_TRUE(shared->all_answered());
    const std::int64_t held = shared->granted.load() - admitted;
    ASSERT_LE(held, lease) << "after request " << i;
    ASSERT_GE(held, -lease) << "after request " << i;
  }
  EXPECT_EQ(admitted, 4 * lease);
}

TEST(login_limiter, a_refusal_of_the_shared_bucket_answers_its_retry_after_without_asking_again) {
  const web::rate_limit limit{10, 1};
  auto shared = std::make_shared<memory_buckets>(limit);
  login_limiter first(limit, shared);
  login_limiter second(limit, shared);
  clock_type::duration wait{};
  ASSERT_TRUE(first.try_take(login, wait));
  ASSERT_TRUE(shared->all_answered());
  // The other gateway lends its first request a lease of one before it
  // hears that the shared bucket is empty; then it refuses.
  ASSERT_TRUE(second.try_take(login, wait));
  ASSERT_TRUE(shared->all_answered());
  ASSERT_FALSE(second.try_take(login, wait));
  EXPECT_GT(wait, 0ms);
  EXPECT_LE(wait, 100ms);
  const auto asked = shared->round_trips.load();
  for (int i = 0; i < 100; ++i) EXPECT_FALSE(second.try_take(login, wait));
  EXPECT_EQ(shared->round_trips.load(), asked) << "a flood of a refused login reached the store";
  // Another login has a bucket of its own.
  EXPECT_TRUE(second.try_take(login + 1, wait));
}

TEST(login_limiter, without_the_store_each_gateway_limits_on_its_own) {
  const web::rate_limit limit{10, 3};
  const struct {
    const char* store;
    bool up;
    int lent;  // requests let through before the silence was known
  } cases[] = {{"down", false, 0}, {"up but silent", true, 1}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.store);
    auto shared = std::make_shared<memory_buckets>(limit);
    shared->reachable = c.up;
    shared->answering = false;
    login_limiter limiter(limit, shared);
    const auto t0 = clock_type::now();
    clock_type::duration wait{};
    for (int i = 0; i < 3 + c.lent; ++i) {
      EXPECT_TRUE(limiter.try_take(login, wait, t0)) << i;
      ASSERT_TRUE(shared->all_answered());
    }
    ASSERT_FALSE(limiter.try_take(login, wait, t0));
    EXPECT_EQ(wait, 100ms);
  }
}

TEST(login_limiter, switched_off_passes_everything_and_asks_nobody) {
  auto shared = std::make_shared<memory_buckets>(web::rate_limit{0, 1});
  login_limiter limiter({0, 1}, shared);
  clock_type::duration wait{};
  for (int i = 0; i < 1000; ++i) ASSERT_TRUE(limiter.try_take(login, wait));
  EXPECT_EQ(shared->round_trips.load(), 0);
}

}  // namespace
}  // namespace korvex::limits
