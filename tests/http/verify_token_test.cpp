/*
 * Checks token verification against a table of cases, each built from claims and checked by
 * expect_verified_as with the test issuer and key. A case gives either the login the token must
 * verify to or the exact text of its refusal. The cases cover the signature and the issuer, the
 * time claims, the algorithm in the header, the parsing of the login string, and malformed input.
 * Tokens are built inside functions, so times are read when each case runs.
 */
#include "http/verify_token.h"

#include <functional>
#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "http/sign_token.h"
#include "test_tokens.h"

namespace {

using nlohmann::json;
using test::login_claims;
using test::signed_token;
using test::unix_time_in;

// Both helpers take the claims by value, so the shared good claims are never changed.
json with(json claims, const std::string& name, const json& value) {
  claims[name] = value;
  return claims;
}

json without(json claims, const std::string& name) {
  claims.erase(name);
  return claims;
}

// The outcome is a number for an accepted login or a string for a refusal, and the two are told
// apart by their type.
struct token_case {
  std::string name;
  std::function<std::string()> token;
  // The login it verifies to, or the message of its refusal.
  test::token_outcome outcome;
};

std::ostream& operator<<(std::ostream& os, const token_case& c) { return os << c.name; }

class verify_token_table : public testing::TestWithParam<token_case> {};

// The token is built here, just before verification, so "unix_time_in" values are measured from
// the time of the test.
TEST_P(verify_token_table, verifies_or_refuses_with_its_reason) {
  const token_case& c = GetParam();
  const std::string token = c.token();
  test::expect_verified_as(token, c.outcome);
}

// The baseline that every case changes by one claim, with login 10001.
const json good = login_claims("10001");

// The login must be a JSON string of decimal digits: "+5" gives 5, "-1" is expected to give
// 18446744073709551615, and "0" is refused as a wrong account. Letters, a leading blank, an empty
// string or a value past 64 bits give "wrong token string", while a numeric or missing login gives
// "unknown exception". Only HS256 is accepted, so HS512 under the right key is refused.
INSTANTIATE_TEST_SUITE_P(
    tokens, verify_token_table,
    testing::Values(
        token_case{"good", [] { return signed_token(good); }, std::uint64_t{10001}},
        token_case{"no_time_claims", [] { return signed_token(without(good, "iat")); }, std::uint64_t{10001}},
        token_case{"expiring_later", [] { return signed_token(with(good, "exp", unix_time_in(60))); },
                   std::uint64_t{10001}},
        token_case{"issued_by_sign_token", [] { return api::sign_token(42, test::token_issuer, test::token_key); },
                   std::uint64_t{42}},
        token_case{"other_key", [] { return signed_token(good, "another-key"); }, "invalid signature"},
        token_case{"payload_swapped_under_a_valid_signature",
                   [] {
                     const std::string real = signed_token(good);
                     const std::string other = signed_token(login_claims("10002"), "another-key");
                     // Keeps the header and payload of a token signed with another key, then adds
                     // the dot and the signature of the good token.
                     return other.substr(0, other.rfind('.')) + real.substr(real.rfind('.'));
                   },
                   "invalid signature"},
        token_case{"other_issuer", [] { return signed_token(with(good, "iss", "someone-else")); }, "invalid issuer"},
        token_case{"no_issuer", [] { return signed_token(without(good, "iss")); }, "invalid issuer"},
        token_case{"expired_one_second_ago", [] { return signed_token(with(good, "exp", unix_time_in(-1))); },
                   "token expired"},
        token_case{"expired_before_1970", [] { return signed_token(with(good, "exp", -1)); }, "token expired"},
        token_case{"valid_since_before_1970", [] { return signed_token(with(good, "nbf", -1)); }, std::uint64_t{10001}},
        token_case{"issued_in_the_future", [] { return signed_token(with(good, "iat", unix_time_in(60))); },
                   "invalid iat"},
        token_case{"not_valid_before_the_future", [] { return signed_token(with(good, "nbf", unix_time_in(60))); },
                   "immature signature"},
        token_case{"alg_none",
                   [] {
                     // Header and payload are good, but no signature is given at all.
                     return test::unsigned_token({{"alg", "none"}, {"typ", "JWT"}}, good);
                   },
                   "invalid algorithm"},
        token_case{"alg_none_with_the_real_signature",
                   [] {
                     const std::string real = signed_token(good);
                     // The token is unsigned except for its trailing dot, so adding the real
                     // signature without its dot still gives three parts; it must be refused for
                     // its algorithm before the signature counts.
                     return test::unsigned_token({{"alg", "none"}}, good) + real.substr(real.rfind('.') + 1);
                   },
                   "invalid algorithm"},
        token_case{"alg_hs512_under_the_key", [] { return signed_token(good, test::token_key, "HS512"); },
                   "invalid algorithm"},
        token_case{"login_as_number", [] { return signed_token(login_claims(10001)); }, "unknown exception"},
        token_case{"login_missing", [] { return signed_token(without(good, "login")); }, "unknown exception"},
        token_case{"login_plus_five", [] { return signed_token(login_claims("+5")); }, std::uint64_t{5}},
        token_case{"login_minus_one", [] { return signed_token(login_claims("-1")); },
                   std::uint64_t{18446744073709551615u}},
        token_case{"login_zero", [] { return signed_token(login_claims("0")); }, "wrong account"},
        token_case{"login_with_letters", [] { return signed_token(login_claims("12a")); }, "wrong token string"},
        token_case{"login_with_a_blank", [] { return signed_token(login_claims(" 5")); }, "wrong token string"},
        token_case{"login_empty", [] { return signed_token(login_claims("")); }, "wrong token string"},
        token_case{"login_beyond_64_bits", [] { return signed_token(login_claims("18446744073709551616")); },
                   "wrong token string"},
        token_case{"empty", [] { return std::string(); }, "wrong token string"},
        token_case{"not_a_token", [] { return std::string("hello"); }, "unknown exception"},
        token_case{"parts_not_json", [] { return std::string("aGVsbG8.d29ybGQ.c2ln"); }, "unknown exception"},
        token_case{"four_parts", [] { return signed_token(good) + ".x"; }, "unknown exception"},
        token_case{"bytes_outside_base64url", [] { return std::string("\xc3\xa9\xff.\x80\x81.\xfe"); },
                   "unknown exception"}),
    [](const testing::TestParamInfo<token_case>& info) { return info.param.name; });

}  // namespace
