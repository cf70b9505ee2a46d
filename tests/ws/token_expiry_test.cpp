// The instant a verified token stops being good, read from its "exp".

#include "ws/token_expiry.h"

#include "http/sign_token.h"
#include "http/verify_token.h"

#include <gtest/gtest.h>

#include <chrono>

namespace api {
namespace {

using std::chrono::seconds;

TEST(token_expiry_test, a_token_is_good_through_the_second_of_its_exp) {
  const auto now = std::chrono::floor<seconds>(wall_clock::now());
  const std::string token = sign_token(7, "issuer", "key", seconds(120));
  ASSERT_EQ(verify_token(token, "issuer", "key"), 7u);
  const auto expires = token_expiry(token);
  // "exp" is whole seconds: now + 120, give or take the second the signing
  // took; the verifier refuses from the next second on.
  EXPECT_GE(expires, now + seconds(121));
  EXPECT_LE(expires, now + seconds(123));
}

TEST(token_expiry_test, a_token_without_exp_never_expires) {
  EXPECT_EQ(token_expiry(sign_token(7, "issuer", "key")), wall_clock::time_point::max());
}

}  // namespace
}  // namespace api
