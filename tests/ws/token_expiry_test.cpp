// The instant a verified token stops being good, read from its grant.

#include "ws/token_expiry.h"

#include "http/sign_token.h"
#include "http/verify_token.h"

#include <gtest/gtest.h>

#include <chrono>

namespace api {
namespace {

using std::chrono::seconds;

token_grant granted(const std::string& token, std::int64_t leeway = 0) {
  token_rules rules = single_key_rules("issuer", "key");
  rules.leeway = leeway;
  return verify_token_at(token, rules, unix_now());
}

TEST(token_expiry_test, a_token_is_good_through_the_second_of_its_exp) {
  const auto now = std::chrono::floor<seconds>(wall_clock::now());
  const auto expires = token_expiry(granted(sign_token(7, "issuer", "key", seconds(120))));
  // "exp" is whole seconds: now + 120, give or take the second the signing
  // took; the verifier refuses from the next second on.
  EXPECT_GE(expires, now + seconds(121));
  EXPECT_LE(expires, now + seconds(123));
}

TEST(token_expiry_test, the_leeway_lengthens_a_token_s_life_as_the_verifier_grants_it) {
  const std::string token = sign_token(7, "issuer", "key", seconds(120));
  EXPECT_EQ(token_expiry(granted(token, 30)), token_expiry(granted(token)) + seconds(30));
}

TEST(token_expiry_test, a_token_without_exp_never_expires) {
  EXPECT_EQ(token_expiry(granted(sign_token(7, "issuer", "key"))), wall_clock::time_point::max());
}

}  // namespace
}  // namespace api
