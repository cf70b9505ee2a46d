/*
 * Tests parse_jwk_set, which reads a JWK Set text into keys indexed by kid, each with its
 * algorithm, an HMAC secret or a public key. Keys it leaves out go into skipped with a reason, in
 * set order. Anything that makes the set unusable throws jwk_set_error naming the key and the
 * reason. Keys come from the test_keys helpers, and each variant is made by with, which replaces
 * one member of a copy.
 */
#include "http/jwk_set.h"

#include <string>
#include <vector>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "test_keys.h"

namespace {

using nlohmann::json;

// A vector, not a braced json: one key in braces would be copied, not listed.
json set_of(const std::vector<json>& keys) { return {{"keys", keys}}; }

// jwk is taken by value, so the key passed in stays unchanged; passing nullptr writes a JSON null.
json with(json jwk, const std::string& name, const json& value) {
  jwk[name] = value;
  return jwk;
}

TEST(jwk_set, reads_each_key_type_and_leaves_out_what_it_does_not_verify) {
  const api::jwk_set set =
      api::parse_jwk_set(set_of({test::oct_jwk("hmac", "secret"), test::rsa_key().jwk, test::ec_key().jwk}).dump());
  ASSERT_EQ(set.keys.size(), 3u);
  // Each key type maps to its algorithm: oct to hs256, RSA to rs256, EC to es256.
  EXPECT_EQ(set.keys.at("hmac").algorithm, api::token_algorithm::hs256);
  EXPECT_EQ(set.keys.at("hmac").secret, "secret");
  EXPECT_EQ(set.keys.at("rsa-1").algorithm, api::token_algorithm::rs256);
  EXPECT_NE(set.keys.at("rsa-1").public_key, nullptr);
  EXPECT_EQ(set.keys.at("ec-1").algorithm, api::token_algorithm::es256);
  EXPECT_TRUE(set.skipped.empty());

  // Both RSA copies keep kid "rsa-1", yet being skipped they do not count as a duplicate. The oct
  // key alone keeps the set usable.
  const api::jwk_set skipping = api::parse_jwk_set(set_of({test::oct_jwk("hmac", "secret"),
                                                           with(test::rsa_key().jwk, "use", "enc"),
                                                           with(test::rsa_key().jwk, "alg", "PS256"),
                                                           {{"kty", "OKP"}, {"kid", "ed"}, {"crv", "Ed25519"}}})
                                                       .dump());
  EXPECT_EQ(skipping.keys.size(), 1u);
  EXPECT_THAT(skipping.skipped,
              testing::ElementsAre("rsa-1: not for signatures", "rsa-1: an algorithm this gateway does not verify",
                                   "ed: a key type this gateway does not verify"));
}

TEST(jwk_set, a_set_that_cannot_be_used_whole_is_refused_with_the_key_and_the_reason) {
  const json rsa = test::rsa_key().jwk;
  const json ec = test::ec_key().jwk;
  std::string short_modulus = rsa["n"];
  // Halving the base64url text of the modulus leaves fewer than 2048 bits.
  short_modulus.resize(short_modulus.size() / 2);
  std::string off_curve_y = ec["y"];
  // Choosing B when the character is A makes sure y really changes.
  off_curve_y[3] = off_curve_y[3] == 'A' ? 'B' : 'A';
  // Keys that are only left out end like an empty set. A kid repeated across key types is still a
  // duplicate. A "d" member marks a private key whatever its value, and the null "e" set through
  // with reads as missing.
  const struct {
    const char* what;
    std::string text;
    std::string error;
  } cases[] = {
      {"not JSON", "{", "not a JWK Set: no \"keys\" array"},
      {"one key, not a set", rsa.dump(), "not a JWK Set: no \"keys\" array"},
      {"no key", set_of({}).dump(), "no key to verify tokens with"},
      {"only keys left out", set_of({with(rsa, "use", "enc")}).dump(), "no key to verify tokens with"},
      {"a key without kid", set_of({{{"kty", "oct"}, {"k", "c2VjcmV0"}}}).dump(), "a key without a \"kid\""},
      {"a kid twice", set_of({rsa, with(ec, "kid", "rsa-1")}).dump(), "key \"rsa-1\": appears twice"},
      {"an empty secret", set_of({test::oct_jwk("h", "")}).dump(), "key \"h\": \"k\" is not base64url"},
      {"a secret not base64url", set_of({with(test::oct_jwk("h", "x"), "k", "a+b/")}).dump(),
       "key \"h\": \"k\" is not base64url"},
      {"an RSA key without e", set_of({with(rsa, "e", nullptr)}).dump(), "key \"rsa-1\": \"e\" is missing"},
      {"an RSA key under 2048 bits", set_of({with(rsa, "n", short_modulus)}).dump(),
       "key \"rsa-1\": has fewer than 2048 bits"},
      {"an RSA private key", set_of({with(rsa, "d", rsa["n"])}).dump(), "key \"rsa-1\": is a private key"},
      {"an EC private key", set_of({with(ec, "d", ec["x"])}).dump(), "key \"ec-1\": is a private key"},
      {"an EC key on P-384", set_of({with(ec, "crv", "P-384")}).dump(), "key \"ec-1\": is on a curve other than P-256"},
      {"an EC point off the curve", set_of({with(ec, "y", off_curve_y)}).dump(),
       "key \"ec-1\": is not a valid public key"},
      {"an EC coordinate cut short", set_of({with(ec, "x", "AAAA")}).dump(),
       "key \"ec-1\": has coordinates of the wrong length"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Any exception other than jwk_set_error escapes and fails the test; a text accepted whole is
    // reported by ADD_FAILURE.
    try {
      api::parse_jwk_set(c.text);
      ADD_FAILURE() << "accepted";
    } catch (const api::jwk_set_error& e) {
      EXPECT_EQ(std::string(e.what()), c.error);
    }
  }
}

}  // namespace
