// The idempotency stores: the behaviours both keep (in the gateway's memory
// and in Redis, each test run on both), then the memory store's bounds
// against a clock of the test's own.

#include "idempotency/memory_idempotency_store.h"
#include "idempotency/redis_idempotency_store.h"
#include "store_calls.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace api {
namespace {

using namespace std::chrono_literals;
using kind = claim_outcome::kind;
using testing::claim_now;
using testing::release_now;
using testing::settle_now;

const kept_answer placed{200, "application/json", R"({"order_id":7})"};
const kept_answer timed_out{400, "application/json", R"({"code":10012,"error":"Request timeout"})"};

// Generous where a test needs a state to last, short where it waits for
// the state to change.
constexpr idempotency_times lasting{.running = 60s, .late_window = 120s};
constexpr idempotency_times brief{.running = 200ms, .late_window = 300ms};

// One store of each kind, made with the times a test wants.
class both_stores : public ::testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() { redis_ = std::make_unique<korvex::test::redis_server>(); }
  static void TearDownTestSuite() { redis_.reset(); }

  std::shared_ptr<idempotency_store> store(idempotency_times times) {
    if (std::string(GetParam()) == "memory") {
      return std::make_shared<memory_idempotency_store>(times, memory_idempotency_store::bounds{});
    }
    clients_.push_back(std::make_shared<korvex::redis::client>(*korvex::redis::parse_url(redis_->url()),
                                                               korvex::redis::client_options{}));
    return std::make_shared<redis_idempotency_store>(clients_.back(), times,
                                                     [](std::function<void()> work) { work(); });
  }

  // Keys of their own for each test, as the Redis server is the suite's.
  std::string key(const std::string& name) const {
    return name + "-" + ::testing::UnitTest::GetInstance()->current_test_info()->name();
  }

  static inline std::unique_ptr<korvex::test::redis_server> redis_;
  std::vector<std::shared_ptr<korvex::redis::client>> clients_;
};

TEST_P(both_stores, the_first_request_runs_and_a_repeat_comes_back_until_its_answer_is_kept) {
  const auto keys = store(lasting);
  const claim_outcome first = claim_now(*keys, 10001, key("k"), "{buy}");
  ASSERT_EQ(first.what, kind::first);

  const claim_outcome repeat = claim_now(*keys, 10001, key("k"), "{buy}");
  EXPECT_EQ(repeat.what, kind::in_progress);
  EXPECT_GT(repeat.wait, 59s);
  EXPECT_LE(repeat.wait, 60s);
  // The same key for another request is refused; another login's key is
  // another key.
  EXPECT_EQ(claim_now(*keys, 10001, key("k"), "{sell}").what, kind::mismatch);
  EXPECT_EQ(claim_now(*keys, 10002, key("k"), "{sell}").what, kind::first);

  settle_now(*keys, first.claim, placed);
  // A final answer is never replaced, by a final or a provisional one.
  settle_now(*keys, first.claim, {400, "application/json", "{}"});
  settle_now(*keys, first.claim, timed_out, true);
  const claim_outcome replayed = claim_now(*keys, 10001, key("k"), "{buy}");
  ASSERT_EQ(replayed.what, kind::replay);
  EXPECT_EQ(replayed.answer.status, placed.status);
  EXPECT_EQ(replayed.answer.content_type, placed.content_type);
  EXPECT_EQ(replayed.answer.body, placed.body);
}

TEST_P(both_stores, a_time_out_leaves_the_outcome_unknown_until_the_late_verdict_replaces_it) {
  const auto keys = store(lasting);
  const claim_outcome first = claim_now(*keys, 10001, key("k"), "{buy}");
  settle_now(*keys, first.claim, timed_out, true);
  const claim_outcome unknown = claim_now(*keys, 10001, key("k"), "{buy}");
  EXPECT_EQ(unknown.what, kind::unknown);
  EXPECT_GT(unknown.wait, 119s);
  EXPECT_LE(unknown.wait, 120s);

  settle_now(*keys, first.claim, placed);
  EXPECT_EQ(claim_now(*keys, 10001, key("k"), "{buy}").answer.body, placed.body);
}

TEST_P(both_stores, an_outcome_still_unknown_when_its_window_closes_is_replayed_as_the_time_out) {
  const auto keys = store(brief);
  settle_now(*keys, claim_now(*keys, 10001, key("k"), "{buy}").claim, timed_out, true);
  claim_outcome later;
  ASSERT_TRUE(korvex::test::wait_until([&] {
    later = claim_now(*keys, 10001, key("k"), "{buy}");
    return later.what != kind::unknown;
  }));
  EXPECT_EQ(later.what, kind::replay);
  EXPECT_EQ(later.answer.body, timed_out.body);
}

TEST_P(both_stores, a_claim_nobody_settles_turns_unknown_then_lost_and_never_runs_again) {
  // Its gateway died between claim and answer.
  const auto keys = store(brief);
  ASSERT_EQ(claim_now(*keys, 10001, key("k"), "{buy}").what, kind::first);
  std::vector<kind> seen;
  ASSERT_TRUE(korvex::test::wait_until([&] {
    const kind now = claim_now(*keys, 10001, key("k"), "{buy}").what;
    if (seen.empty() || seen.back() != now) seen.push_back(now);
    return now == kind::lost;
  }));
  EXPECT_EQ(seen, (std::vector<kind>{kind::in_progress, kind::unknown, kind::lost}));
}

TEST_P(both_stores, a_released_key_runs_afresh_and_the_old_claim_touches_the_new_one_no_more) {
  const auto keys = store(lasting);
  const claim_outcome refused = claim_now(*keys, 10001, key("k"), "{bad}");
  release_now(*keys, refused.claim);
  const claim_outcome corrected = claim_now(*keys, 10001, key("k"), "{good}");
  ASSERT_EQ(corrected.what, kind::first);

  settle_now(*keys, refused.claim, placed);
  release_now(*keys, refused.claim);
  EXPECT_EQ(claim_now(*keys, 10001, key("k"), "{good}").what, kind::in_progress);
  // A settled key is not given up.
  settle_now(*keys, corrected.claim, placed);
  release_now(*keys, corrected.claim);
  EXPECT_EQ(claim_now(*keys, 10001, key("k"), "{good}").what, kind::replay);
}

INSTANTIATE_TEST_SUITE_P(stores, both_stores, ::testing::Values("memory", "redis"),
                         [](const auto& store) { return std::string(store.param); });

// The memory store against the test's clock.
class memory_store : public ::testing::Test {
 protected:
  std::shared_ptr<memory_idempotency_store> store(memory_idempotency_store::bounds limits,
                                                  idempotency_times times = {
                                                      .running = 30s, .late_window = 600s, .lifetime = 3600s}) {
    return std::make_shared<memory_idempotency_store>(times, limits, [this] { return now; });
  }

  memory_idempotency_store::clock::time_point now{1h};
};

TEST_F(memory_store, waits_are_the_time_left_of_the_state_to_the_millisecond) {
  const auto keys = store({});
  const claim_outcome first = claim_now(*keys, 10001, "k", "{}");
  const struct {
    std::chrono::milliseconds after;
    kind what;
    std::chrono::milliseconds wait;
  } steps[] = {
      {1250ms, kind::in_progress, 28750ms},
      {29999ms, kind::in_progress, 1ms},
      // Nobody settled by the deadline: unknown for the window, then lost.
      {30000ms, kind::unknown, 600000ms},
      {629999ms, kind::unknown, 1ms},
      {630000ms, kind::lost, 0ms},
  };
  const auto start = now;
  for (const auto& step : steps) {
    now = start + step.after;
    const claim_outcome seen = claim_now(*keys, 10001, "k", "{}");
    EXPECT_EQ(seen.what, step.what) << step.after.count();
    EXPECT_EQ(seen.wait, step.wait) << step.after.count();
  }
  // A late settle of the lost claim is still heard.
  settle_now(*keys, first.claim, placed);
  EXPECT_EQ(claim_now(*keys, 10001, "k", "{}").what, kind::replay);
}

TEST_F(memory_store, keys_in_progress_or_unknown_are_never_dropped_and_a_store_full_of_them_refuses) {
  const auto keys = store({.per_login = 2, .total = 3});
  const claim_outcome k1 = claim_now(*keys, 10001, "k1", "{}");
  now += 1s;
  const claim_outcome k2 = claim_now(*keys, 10001, "k2", "{}");
  now += 1s;
  // The login's two keys run: the oldest answers within 28 s.
  claim_outcome refused = claim_now(*keys, 10001, "k3", "{}");
  EXPECT_EQ(refused.what, kind::full);
  EXPECT_EQ(refused.wait, 28s);
  // Timed out, its outcome unknown for the window: still kept.
  settle_now(*keys, k1.claim, timed_out, true);
  refused = claim_now(*keys, 10001, "k3", "{}");
  EXPECT_EQ(refused.what, kind::full);
  EXPECT_EQ(refused.wait, 600s);
  EXPECT_EQ(claim_now(*keys, 10001, "k1", "{}").what, kind::unknown);
  EXPECT_EQ(claim_now(*keys, 10001, "k2", "{}").what, kind::in_progress);

  // Settled for good, the oldest goes.
  settle_now(*keys, k1.claim, placed);
  EXPECT_EQ(claim_now(*keys, 10001, "k3", "{}").what, kind::first);
  EXPECT_EQ(claim_now(*keys, 10001, "k1", "{}").what, kind::full);
  // Three in all: then another login finds the room full of live keys too.
  EXPECT_EQ(claim_now(*keys, 10002, "a", "{}").what, kind::first);
  EXPECT_EQ(claim_now(*keys, 10002, "b", "{}").what, kind::full);
  settle_now(*keys, k2.claim, placed);
  EXPECT_EQ(claim_now(*keys, 10002, "b", "{}").what, kind::first);
  EXPECT_EQ(keys->size(), 3u);
}

TEST_F(memory_store, the_key_settled_first_goes_however_many_live_keys_are_older) {
  const auto keys = store({.per_login = 1000, .total = 6});
  std::vector<idempotency_claim> claims;
  for (int i = 0; i < 6; ++i) claims.push_back(claim_now(*keys, 10001, "k" + std::to_string(i), "{}").claim);
  // The two newest settled, the later first; the four oldest still run.
  settle_now(*keys, claims[5], placed);
  settle_now(*keys, claims[4], placed);
  EXPECT_EQ(claim_now(*keys, 10002, "a", "{}").what, kind::first);
  EXPECT_EQ(claim_now(*keys, 10001, "k4", "{}").what, kind::replay) << "k5 went first";
  EXPECT_EQ(claim_now(*keys, 10002, "b", "{}").what, kind::first);
  // k4 went next; nothing is left to drop.
  EXPECT_EQ(claim_now(*keys, 10001, "k4", "{}").what, kind::full);
  for (int i = 0; i < 4; ++i) EXPECT_EQ(claim_now(*keys, 10001, "k" + std::to_string(i), "{}").what, kind::in_progress);
}

TEST_F(memory_store, keys_expire_and_the_oldest_settled_go_first_past_the_bounds) {
  const auto keys = store({.per_login = 3, .total = 5});
  for (int i = 0; i < 4; ++i) settle_now(*keys, claim_now(*keys, 10001, "k" + std::to_string(i), "{}").claim, placed);
  // Three per login: k0 went.
  EXPECT_EQ(claim_now(*keys, 10001, "k0", "{other}").what, kind::first);
  EXPECT_EQ(keys->size(), 3u);
  for (int i = 0; i < 2; ++i) settle_now(*keys, claim_now(*keys, 10002, "k" + std::to_string(i), "{}").claim, placed);
  EXPECT_EQ(keys->size(), 5u);
  // Five in all: the oldest settled key of all (10001's k2) goes; 10001's
  // k0, older than 10002's keys, runs and stays.
  EXPECT_EQ(claim_now(*keys, 10003, "k", "{}").what, kind::first);
  EXPECT_EQ(claim_now(*keys, 10001, "k3", "{}").what, kind::replay);
  EXPECT_EQ(claim_now(*keys, 10001, "k0", "{}").what, kind::mismatch);
  EXPECT_EQ(claim_now(*keys, 10001, "k2", "{other}").what, kind::first);
  EXPECT_EQ(keys->size(), 5u);
  // Everything is forgotten after its lifetime.
  now += 3600s;
  EXPECT_EQ(claim_now(*keys, 10002, "k0", "{other}").what, kind::first);
  EXPECT_EQ(keys->size(), 1u);
}

TEST(idempotency_keys, are_one_to_64_printable_ascii_characters) {
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},           {"a", true},          {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
      {"order 42 ~!", true}, {"tab\there", false}, {"caf\xc3\xa9", false},       {std::string("nul\0", 4), false},
  };
  for (const auto& [key, valid] : cases) EXPECT_EQ(valid_idempotency_key(key), valid) << key;
}

}  // namespace
}  // namespace api
