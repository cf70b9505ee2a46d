// The rules beyond one issuer and one key: keys chosen by "kid" from a JWK
// Set, RS256 and ES256, the audience, the leeway and the scope.

#include <functional>
#include <string>

#include <gtest/gtest.h>

#include "http/jwk_set.h"
#include "http/verify_token.h"
#include "test_keys.h"
#include "test_tokens.h"

namespace {

using nlohmann::json;
using test::login_claims;
using test::signed_token;
using test::unix_time_in;

const std::string new_secret = "the-next-key-0123456789";

// A set of an HMAC key "new", "rsa-1" and "ec-1", beside the configured key
// when `with_secret`.
api::token_rules key_set_rules_with(bool with_secret) {
  // The set has no entry for the configured secret; that key is only passed apart from the set, as
  // an optional.
  const json set = {{"keys", {test::oct_jwk("new", new_secret), test::rsa_key().jwk, test::ec_key().jwk}}};
  // The last two values start empty and zero; audience_rules and leeway_rules set the audience and
  // the leeway by name on a copy.
  return {test::token_issuer,
          std::make_shared<const api::token_keys>(with_secret ? std::optional(test::token_key) : std::nullopt,
                                                  api::parse_jwk_set(set.dump()).keys),
          {},
          0};
}

api::token_rules key_set_rules() { return key_set_rules_with(true); }

api::token_rules audience_rules() {
  api::token_rules rules = key_set_rules();
  rules.audience = "korvex-api";
  return rules;
}

api::token_rules leeway_rules() {
  api::token_rules rules = key_set_rules();
  rules.leeway = 30;
  return rules;
}

// Takes the claims by value, so the shared good claims stay unchanged between cases.
json with(json claims, const std::string& name, const json& value) {
  claims[name] = value;
  return claims;
}

const json good = login_claims("10001");

std::string rsa_token(const json& claims) {
  return signed_token(claims, test::rsa_key().private_pem, "RS256", "rsa-1");
}

// Rules and token are functions called only when the test runs, so times from unix_time_in are
// read then, and not when the suite is instantiated.
struct rule_case {
  std::string name;
  std::function<api::token_rules()> rules;
  std::function<std::string()> token;
  // "trade" or "read only" for a token accepted with that access, else the
  // refusal's text.
  std::string outcome;
};

// Lets googletest print a failing parameter by its name.
std::ostream& operator<<(std::ostream& os, const rule_case& c) { return os << c.name; }

class token_rules_table : public testing::TestWithParam<rule_case> {};

TEST_P(token_rules_table, verifies_with_its_access_or_refuses_with_its_reason) {
  const rule_case& c = GetParam();
  // The token's times are taken from the clock before the verification's
  // own time, never after it: an argument list may be evaluated in any order.
  const api::token_rules rules = c.rules();
  const std::string token = c.token();
  std::string outcome;
  try {
    // An accepted token maps to "trade" or "read only" by may_trade; the login itself is not
    // compared here.
    outcome = api::verify_token_at(token, rules, api::unix_now()).may_trade ? "trade" : "read only";
  } catch (const api::token_error& e) {
    // Only token_error is caught; any other exception fails the test.
    outcome = e.what();
  }
  EXPECT_EQ(outcome, c.outcome);
}

// A "kid" that names a key in the set is checked against that key alone, so the configured key
// under "new" is refused. A "kid" missing from the set falls back to the configured key, so "gone"
// passes under it and fails under any other secret. Without a configured key, a token with no
// "kid" is refused as an unknown key. A key only verifies its own algorithm: RS256 naming the EC
// key, HS256 naming the RSA key, and "none" are all refused as an invalid algorithm.
INSTANTIATE_TEST_SUITE_P(
    keys, token_rules_table,
    testing::Values(
        rule_case{"no_kid_under_the_configured_key", key_set_rules, [] { return signed_token(good); }, "trade"},
        rule_case{"kid_under_its_key", key_set_rules, [] { return signed_token(good, new_secret, "HS256", "new"); },
                  "trade"},
        rule_case{"kid_under_the_configured_key", key_set_rules,
                  [] { return signed_token(good, test::token_key, "HS256", "new"); }, "invalid signature"},
        rule_case{"unknown_kid_under_the_configured_key", key_set_rules,
                  [] { return signed_token(good, test::token_key, "HS256", "gone"); }, "trade"},
        rule_case{"unknown_kid_under_a_removed_key", key_set_rules,
                  [] { return signed_token(good, "a-removed-key", "HS256", "gone"); }, "invalid signature"},
        rule_case{"no_kid_and_no_configured_key", [] { return key_set_rules_with(false); },
                  [] { return signed_token(good); }, "unknown key"},
        rule_case{"rs256", key_set_rules, [] { return rsa_token(good); }, "trade"},
        rule_case{"es256", key_set_rules,
                  [] { return signed_token(good, test::ec_key().private_pem, "ES256", "ec-1"); }, "trade"},
        rule_case{"rs256_naming_the_ec_key", key_set_rules,
                  [] { return signed_token(good, test::rsa_key().private_pem, "RS256", "ec-1"); }, "invalid algorithm"},
        rule_case{"rs256_with_another_payload", key_set_rules,
                  [] {
                    // The signature is valid for the good claims; it is then set on a payload for
                    // login 10002.
                    const std::string real = rsa_token(good);
                    const std::string other = rsa_token(login_claims("10002"));
                    // rfind finds the last dot: "h.p2.s2" and "h.p1.s1" give "h.p2" + ".s1", so
                    // the header and payload are kept under a signature made for others.
                    return other.substr(0, other.rfind('.')) + real.substr(real.rfind('.'));
                  },
                  "invalid signature"},
        rule_case{"es256_with_another_payload", key_set_rules,
                  [] {
                    const std::string real = signed_token(good, test::ec_key().private_pem, "ES256", "ec-1");
                    const std::string other =
                        signed_token(login_claims("10002"), test::ec_key().private_pem, "ES256", "ec-1");
                    // The same splice under ES256 must also fail, so the EC check covers the
                    // payload and not just the key.
                    return other.substr(0, other.rfind('.')) + real.substr(real.rfind('.'));
                  },
                  "invalid signature"},
        // The classic confusion: the public key's PEM bytes used as an HMAC
        // secret, which anyone can do.
        rule_case{"hs256_keyed_with_the_rsa_public_key", key_set_rules,
                  [] { return signed_token(good, test::rsa_key().public_pem, "HS256", "rsa-1"); }, "invalid algorithm"},
        rule_case{"hs256_keyed_with_the_rsa_public_key_without_kid", key_set_rules,
                  [] { return signed_token(good, test::rsa_key().public_pem); }, "invalid signature"},
        rule_case{"alg_none_naming_the_rsa_key", key_set_rules,
                  [] {
                    // The header names the RSA key but asks for no signature at all.
                    return test::unsigned_token({{"alg", "none"}, {"kid", "rsa-1"}}, good);
                  },
                  "invalid algorithm"}),
    [](const testing::TestParamInfo<rule_case>& info) { return info.param.name; });

// The audience matches a plain string or any element of an array, and a token without one is
// refused once an audience is configured. With no configured audience, any "aud" is ignored. A
// leeway of 30 seconds lets "exp" be 20 seconds past and "nbf" or "iat" 20 seconds ahead, but not
// 40. Without leeway, a token expired one second ago is refused.
INSTANTIATE_TEST_SUITE_P(
    audience_and_leeway, token_rules_table,
    testing::Values(rule_case{"audience_named", audience_rules,
                              [] { return signed_token(with(good, "aud", "korvex-api")); }, "trade"},
                    rule_case{"audience_in_an_array", audience_rules,
                              [] {
                                // The configured audience is the second of two elements, so the
                                // whole array is searched.
                                return signed_token(with(good, "aud", {"crm", "korvex-api"}));
                              },
                              "trade"},
                    rule_case{"another_audience", audience_rules, [] { return signed_token(with(good, "aud", "crm")); },
                              "invalid audience"},
                    rule_case{"an_array_without_it", audience_rules,
                              [] {
                                // A value that is only a prefix of the configured audience does
                                // not count as a match.
                                return signed_token(with(good, "aud", {"crm", "korvex"}));
                              },
                              "invalid audience"},
                    rule_case{"no_audience", audience_rules, [] { return signed_token(good); }, "invalid audience"},
                    rule_case{"audience_not_configured", key_set_rules,
                              [] { return signed_token(with(good, "aud", "crm")); }, "trade"},
                    rule_case{"expired_within_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "exp", unix_time_in(-20))); }, "trade"},
                    rule_case{"expired_beyond_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "exp", unix_time_in(-40))); }, "token expired"},
                    rule_case{"not_before_within_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "nbf", unix_time_in(20))); }, "trade"},
                    rule_case{"not_before_beyond_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "nbf", unix_time_in(40))); }, "immature signature"},
                    rule_case{"issued_ahead_within_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "iat", unix_time_in(20))); }, "trade"},
                    rule_case{"issued_ahead_beyond_the_leeway", leeway_rules,
                              [] { return signed_token(with(good, "iat", unix_time_in(40))); }, "invalid iat"},
                    rule_case{"expired_without_leeway", key_set_rules,
                              [] { return signed_token(with(good, "exp", unix_time_in(-1))); }, "token expired"}),
    [](const testing::TestParamInfo<rule_case>& info) { return info.param.name; });

// The scope is split into words: "read" without "trade" gives read-only access, even among other
// words or after a double blank. "read trade", "trade", a scope without "read", and "readers" all
// keep trading. A scope given as an array is refused with "unknown exception".
INSTANTIATE_TEST_SUITE_P(
    scope, token_rules_table,
    testing::Values(
        rule_case{"read", key_set_rules, [] { return signed_token(with(good, "scope", "read")); }, "read only"},
        rule_case{"read_among_others", key_set_rules,
                  [] { return signed_token(with(good, "scope", "openid  read profile")); }, "read only"},
        rule_case{"read_and_trade", key_set_rules, [] { return signed_token(with(good, "scope", "read trade")); },
                  "trade"},
        rule_case{"trade", key_set_rules, [] { return signed_token(with(good, "scope", "trade")); }, "trade"},
        rule_case{"words_of_the_issuer_only", key_set_rules,
                  [] { return signed_token(with(good, "scope", "openid profile")); }, "trade"},
        rule_case{"a_word_that_starts_with_read", key_set_rules,
                  [] { return signed_token(with(good, "scope", "readers")); }, "trade"},
        rule_case{"read_in_an_rs256_token", key_set_rules, [] { return rsa_token(with(good, "scope", "read")); },
                  "read only"},
        rule_case{"scope_not_a_string", key_set_rules, [] { return signed_token(with(good, "scope", {"read"})); },
                  "unknown exception"}),
    [](const testing::TestParamInfo<rule_case>& info) { return info.param.name; });

}  // namespace
