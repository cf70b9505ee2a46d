/*
 * Tests idempotency_store, which binds each key of a login to a fingerprint of method, path and
 * body. The first claim of a key runs. Repeats made while it runs register a callback and wait,
 * and once its ticket settles the kept answer is replayed. Further tests cover provisional answers
 * replaced by a later final one, expiry, and the per-login and total bounds, which drop the oldest
 * keys first. They also cover abandoning a key and the rule for the form of a key. The claim
 * helper uses a fixed time of one hour on the store's clock unless a test passes another.
 */
#include "http/idempotency_store.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

namespace api {
namespace {

using namespace std::chrono_literals;
using result = idempotency_store::claim_result;

// One claim with a request made of `body`; records what the store answered.
struct attempt {
  result outcome;
  kept_answer replayed;
  idempotency_store::ticket ticket;
};

// Method and path are fixed, so only the body tells two requests apart. The callback records an
// answer only when heard is given.
attempt claim(idempotency_store& store, std::uint64_t login, const std::string& key, const std::string& body,
              std::vector<kept_answer>* heard = nullptr,
              idempotency_store::clock::time_point now = idempotency_store::clock::time_point(1h)) {
  attempt a;
  a.outcome = store.claim(
      login, key, request_fingerprint("POST", "/v1/orders/market", body),
      [heard](const kept_answer& answer) {
        if (heard) heard->push_back(answer);
      },
      a.replayed, a.ticket, now);
  return a;
}

TEST(idempotency_store, the_first_request_runs_and_repeats_get_its_answer) {
  idempotency_store store;
  std::vector<kept_answer> heard;
  attempt first = claim(store, 10001, "k1", "{buy}");
  ASSERT_EQ(first.outcome, result::first);
  // Repeats while the first runs wait for its answer.
  EXPECT_EQ(claim(store, 10001, "k1", "{buy}", &heard).outcome, result::waiting);
  EXPECT_EQ(claim(store, 10001, "k1", "{buy}", &heard).outcome, result::waiting);
  // The same key for another request is refused, the key of another login is
  // another key.
  EXPECT_EQ(claim(store, 10001, "k1", "{sell}").outcome, result::mismatch);
  // The key is paired with the login: the same text under 10002 is a new key, not a mismatch.
  EXPECT_EQ(claim(store, 10002, "k1", "{sell}").outcome, result::first);

  first.ticket.settle({200, "application/json", R"({"order_id":7})"});
  // Two answers: one for each waiting claim, the only claims given the heard vector.
  ASSERT_EQ(heard.size(), 2u);
  EXPECT_EQ(heard[1].body, R"({"order_id":7})");
  attempt later = claim(store, 10001, "k1", "{buy}");
  ASSERT_EQ(later.outcome, result::replay);
  EXPECT_EQ(later.replayed.status, 200);
  EXPECT_EQ(later.replayed.body, R"({"order_id":7})");
}

TEST(idempotency_store, a_late_verdict_replaces_a_provisional_answer_only) {
  idempotency_store store;
  attempt first = claim(store, 10001, "k", "{buy}");
  // The true marks the answer provisional, yet it is replayed until a final answer arrives.
  first.ticket.settle({400, "application/json", R"({"code":10012,"error":"Request timeout"})"}, true);
  EXPECT_EQ(claim(store, 10001, "k", "{buy}").replayed.status, 400);

  first.ticket.settle({200, "application/json", R"({"order_id":9})"});
  EXPECT_EQ(claim(store, 10001, "k", "{buy}").replayed.body, R"({"order_id":9})");
  // Once an answer is final, a later settle leaves it unchanged.
  first.ticket.settle({400, "application/json", "{}"});
  EXPECT_EQ(claim(store, 10001, "k", "{buy}").replayed.body, R"({"order_id":9})") << "a final answer changed";
}

TEST(idempotency_store, keys_expire_and_the_oldest_go_first_past_the_bounds) {
  idempotency_store store({.lifetime = 10s, .per_login = 3, .total = 5});
  const auto t0 = idempotency_store::clock::time_point(1h);
  // Four keys for 10001 with a bound of 3: k3 drops k0. Reclaiming k0 then drops k1, leaving k2,
  // k3 and k0. The three keys of 10002 bring the total to six, over the bound of five, so k2 of
  // 10001, the oldest, goes.
  for (int i = 0; i < 4; ++i)
    claim(store, 10001, "k" + std::to_string(i), "{}", nullptr, t0).ticket.settle({204, "", ""});
  // Three per login: k0 went.
  EXPECT_EQ(claim(store, 10001, "k0", "{other}", nullptr, t0).outcome, result::first);
  EXPECT_EQ(store.size(), 3u);
  // These stay unsettled, yet still count toward the total.
  for (int i = 0; i < 3; ++i) claim(store, 10002, "k" + std::to_string(i), "{}", nullptr, t0);
  EXPECT_EQ(store.size(), 5u);
  // Five in all: the oldest of all (10001's k2) went first.
  EXPECT_EQ(claim(store, 10001, "k2", "{other}", nullptr, t0).outcome, result::first);
  EXPECT_EQ(store.size(), 5u);
  // Everything is forgotten after its lifetime.
  EXPECT_EQ(claim(store, 10002, "k0", "{other}", nullptr, t0 + 10s).outcome, result::first);
  EXPECT_EQ(store.size(), 1u);
}

TEST(idempotency_store, a_key_dropped_while_its_request_runs_still_answers_its_waiters) {
  // A bound of one key per login lets a second key push out a key whose request is still running.
  idempotency_store store({.lifetime = 10s, .per_login = 1, .total = 10});
  std::vector<kept_answer> heard;
  attempt first = claim(store, 10001, "a", "{}");
  claim(store, 10001, "a", "{}", &heard);
  claim(store, 10001, "b", "{}");  // drops "a"
  first.ticket.settle({200, "application/json", "{}"});
  EXPECT_EQ(heard.size(), 1u);
}

TEST(idempotency_store, an_abandoned_key_answers_its_waiters_and_runs_afresh_next_time) {
  idempotency_store store;
  std::vector<kept_answer> heard;
  attempt first = claim(store, 10001, "k", "{buy}");
  claim(store, 10001, "k", "{buy}", &heard);
  // Abandoning gives the waiters the passed answer and forgets the key, so a different body under
  // it is a first claim rather than a mismatch.
  store.abandon(first.ticket, {400, "application/json", R"({"code":10024})"});
  ASSERT_EQ(heard.size(), 1u);
  EXPECT_EQ(heard[0].status, 400);
  EXPECT_EQ(store.size(), 0u);
  EXPECT_EQ(claim(store, 10001, "k", "{sell}").outcome, result::first);
}

TEST(idempotency_store, keys_are_one_to_64_printable_ascii_characters) {
  // The key with NUL is built with length 4 so that the NUL byte is part of the key rather than
  // its end.
  const std::vector<std::pair<std::string, bool>> cases = {
      {"", false},           {"a", true},          {std::string(64, 'x'), true}, {std::string(65, 'x'), false},
      {"order 42 ~!", true}, {"tab\there", false}, {"caf\xc3\xa9", false},       {std::string("nul\0", 4), false},
  };
  for (const auto& [key, valid] : cases) EXPECT_EQ(valid_idempotency_key(key), valid) << key;
}

}  // namespace
}  // namespace api
