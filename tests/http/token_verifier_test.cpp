/*
 * Tests a token verifier that keeps tokens it has accepted, and checks that this memory never
 * replaces a check that must run on each use. Times are checked again at each given instant, and a
 * revocation list, once replaced, refuses remembered tokens that it names. Replacing the keys
 * affects the very next use, and nothing one verifier remembered is seen by another built with a
 * different key, issuer or lifetime. The remembered count is bounded by the constructor's third
 * argument, holds no refusals, and stays correct while several threads verify at once.
 */
#include "http/token_verifier.h"

#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "test_tokens.h"

namespace {

using test::login_claims;
using test::signed_token;

// A fixed instant, so tests that call verify_at do not depend on the clock.
constexpr std::int64_t t0 = 1'700'000'000;

// Drops the "iat" that login_claims adds, so the token carries only the times passed in.
nlohmann::json claims_with(std::initializer_list<std::pair<const char*, std::int64_t>> times) {
  nlohmann::json claims = login_claims("10001");
  claims.erase("iat");
  for (const auto& [name, value] : times) {
    claims[name] = value;
  }
  return claims;
}

// Turns the outcome into one string: "accepted", or the text of the token_error; other exceptions
// pass through.
std::string refusal(const api::token_verifier& verifier, const std::string& token, std::int64_t now) {
  try {
    verifier.verify_at(token, now);
  } catch (const api::token_error& e) {
    return e.what();
  }
  return "accepted";
}

TEST(token_verifier, a_remembered_token_is_refused_outside_its_own_times) {
  const api::token_verifier verifier(test::token_issuer, test::token_key);
  const std::string token = signed_token(claims_with({{"nbf", t0}, {"iat", t0 + 5}, {"exp", t0 + 60}}));

  // The first acceptance, at t0+10, is inside nbf t0 and exp t0+60; the checks after it cover the
  // same token.
  EXPECT_EQ(verifier.verify_at(token, t0 + 10).login, 10001u);
  EXPECT_EQ(verifier.verify_at(token, t0 + 60).login, 10001u);  // "exp" itself is still valid
  EXPECT_EQ(refusal(verifier, token, t0 + 61), "token expired");
  EXPECT_EQ(refusal(verifier, token, t0 - 1), "immature signature");
  EXPECT_EQ(verifier.verify_at(token, t0 + 20).login, 10001u);
  // t0+4 is after "nbf" (t0) but before "iat" (t0+5), so the issue time alone refuses it.
  EXPECT_EQ(refusal(verifier, token, t0 + 4), "invalid iat");
}

// A revocation reaches tokens already remembered, without waiting for them
// to be forgotten; a token it does not name stays remembered and good.
TEST(token_verifier, a_revocation_refuses_remembered_tokens_it_names_and_no_others) {
  using korvex::revocation::revocation_list;
  api::token_verifier verifier(test::token_issuer, test::token_key);
  nlohmann::json leaked = claims_with({{"iat", t0}});
  leaked["jti"] = "leaked";
  nlohmann::json kept = claims_with({{"iat", t0}});
  kept["jti"] = "kept";
  nlohmann::json older = claims_with({{"iat", t0 - 100}});
  older["login"] = "10002";
  nlohmann::json newer = claims_with({{"iat", t0 + 5}});
  newer["login"] = "10002";
  const std::vector<std::string> tokens = {signed_token(leaked), signed_token(kept), signed_token(older),
                                           signed_token(newer)};
  // All four are accepted, and so remembered, before any revocation exists.
  for (const auto& token : tokens) ASSERT_EQ(refusal(verifier, token, t0 + 10), "accepted");

  // One entry names the jti "leaked"; the other names login 10002 together with t0.
  verifier.replace_revocations(std::make_shared<const revocation_list>(revocation_list(
      {{"jti:leaked", korvex::revocation::kept_for_good}, {"login:10002:" + std::to_string(t0), t0 + 50}})));
  EXPECT_EQ(refusal(verifier, tokens[0], t0 + 10), "token revoked");
  EXPECT_EQ(refusal(verifier, tokens[1], t0 + 10), "accepted");
  // Login 10002 issued at t0-100 is refused by the entry for t0, while the same login issued at
  // t0+5 on the next line is not.
  EXPECT_EQ(refusal(verifier, tokens[2], t0 + 10), "token revoked");
  EXPECT_EQ(refusal(verifier, tokens[3], t0 + 10), "accepted");
  // Refused again on every use, not let through by a memory of the refusal.
  EXPECT_EQ(refusal(verifier, tokens[0], t0 + 11), "token revoked");

  // An empty list lifts every revocation, and the leaked token passes again.
  verifier.replace_revocations(std::make_shared<const revocation_list>());
  EXPECT_EQ(refusal(verifier, tokens[0], t0 + 12), "accepted");
}

TEST(token_verifier, remembers_nothing_across_keys_or_issuers) {
  const api::token_verifier ours(test::token_issuer, test::token_key);
  const api::token_verifier other_key(test::token_issuer, "another-key");
  const api::token_verifier other_issuer("someone-else", test::token_key);
  const std::string token = signed_token(login_claims("10001"));

  // The shared token is accepted first by the verifier that trusts it, so the two below would
  // wrongly pass if they saw its memory.
  EXPECT_EQ(ours.verify(token).login, 10001u);
  EXPECT_EQ(refusal(other_key, token, test::unix_time_in(0)), "invalid signature");
  EXPECT_EQ(refusal(other_issuer, token, test::unix_time_in(0)), "invalid issuer");
}

// A token this thread has just let through meets replaced keys on its next
// use, and the keys put back let it through again.
TEST(token_verifier, a_remembered_token_meets_keys_replaced_since) {
  api::token_verifier verifier(test::token_issuer, test::token_key);
  const std::string token = signed_token(login_claims("10001"));
  const std::int64_t now = test::unix_time_in(0);
  ASSERT_EQ(refusal(verifier, token, now), "accepted");
  ASSERT_EQ(refusal(verifier, token, now), "accepted");

  // Only the keys are swapped; the same verifier and the same clock time are kept.
  verifier.replace_keys(api::single_key_rules(test::token_issuer, "another-key").keys);
  EXPECT_EQ(refusal(verifier, token, now), "invalid signature");
  verifier.replace_keys(api::single_key_rules(test::token_issuer, test::token_key).keys);
  EXPECT_EQ(refusal(verifier, token, now), "accepted");
}

// What one verifier remembered is never another's, even one made in the
// same place after it is gone.
TEST(token_verifier, a_verifier_made_where_another_was_remembers_none_of_its_tokens) {
  const std::string token = signed_token(login_claims("10001"));
  // Each verifier lives only in its own block, so the next one may be built in the storage the
  // last one freed; four rounds make that more likely.
  for (int round = 0; round < 4; ++round) {
    {
      const api::token_verifier trusting(test::token_issuer, test::token_key);
      ASSERT_EQ(trusting.verify(token).login, 10001u);
    }
    {
      const api::token_verifier other_key(test::token_issuer, "another-key");
      EXPECT_EQ(refusal(other_key, token, test::unix_time_in(0)), "invalid signature");
    }
  }
}

TEST(token_verifier, refusals_are_not_remembered_and_the_count_stays_bounded) {
  // The third argument caps how many tokens are remembered; this test expects at most 64.
  const api::token_verifier verifier(test::token_issuer, test::token_key, 64);
  // Login 0 is refused, and the count of 0 below shows the refusal was not stored.
  EXPECT_EQ(refusal(verifier, signed_token(login_claims("0")), test::unix_time_in(0)), "wrong account");
  EXPECT_EQ(verifier.remembered(), 0u);

  for (int login = 1; login <= 500; ++login) {
    const std::string token = signed_token(login_claims(std::to_string(login)));
    ASSERT_EQ(verifier.verify(token).login, static_cast<std::uint64_t>(login));
    // Each token is verified twice, so the second use may be served from memory while the bound is
    // pressed by 500 logins.
    ASSERT_EQ(verifier.verify(token).login, static_cast<std::uint64_t>(login));
  }
  EXPECT_LE(verifier.remembered(), 64u);
  EXPECT_GT(verifier.remembered(), 0u);
}

TEST(token_verifier, many_threads_verify_shared_and_own_tokens) {
  // A cap of 32 against 64 tokens, so threads keep adding and dropping entries while others read
  // them.
  const api::token_verifier verifier(test::token_issuer, test::token_key, 32);
  std::vector<std::string> tokens;
  for (int login = 1; login <= 64; ++login) {
    tokens.push_back(signed_token(login_claims(std::to_string(login))));
  }
  std::vector<std::thread> threads;
  std::vector<int> wrong(4, 0);
  for (int t = 0; t < 4; ++t) {
    threads.emplace_back([&, t] {
      for (int round = 0; round < 50; ++round) {
        for (std::size_t i = 0; i < tokens.size(); ++i) {
          // Each thread walks the tokens in its own order: for t=1, i=3 and round=2 the pick is
          // (3*2+2)%64 = 8, the token of login 9.
          const std::size_t pick = (i * (t + 1) + round) % tokens.size();
          // Each thread counts in its own slot, so the counters need no lock.
          if (verifier.verify(tokens[pick]).login != pick + 1) ++wrong[t];
        }
      }
    });
  }
  for (auto& thread : threads) thread.join();
  EXPECT_EQ(wrong, std::vector<int>(4, 0));
  EXPECT_LE(verifier.remembered(), 32u);
}

}  // namespace
