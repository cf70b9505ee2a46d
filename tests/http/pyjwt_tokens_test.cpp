// Tokens made by another implementation (PyJWT, see make_pyjwt_tokens.py):
// what it writes by default or on request (header members such as "typ",
// time claims, other HMAC algorithms) is accepted or refused by the claims
// alone, both by verify_token and by the running service.

#include <string>
#include <variant>

#include <gtest/gtest.h>

#include "gateway_fixture.h"
#include "http/verify_token.h"
#include "pyjwt_tokens.h"
#include "test_tokens.h"

namespace {

struct pyjwt_case {
  std::string name;  // its key in pyjwt_tokens
  // The login it verifies to, or the message of its refusal.
  test::token_outcome outcome;
};

std::ostream& operator<<(std::ostream& os, const pyjwt_case& c) { return os << c.name; }

const auto pyjwt_cases = testing::Values(
    pyjwt_case{"plain", std::uint64_t{10001}}, pyjwt_case{"typ_at_jwt", std::uint64_t{10001}},
    pyjwt_case{"kid_and_cty", std::uint64_t{10001}}, pyjwt_case{"exp_far_future", std::uint64_t{10001}},
    pyjwt_case{"exp_fractional_far_future", std::uint64_t{10001}}, pyjwt_case{"exp_far_past", "token expired"},
    pyjwt_case{"exp_negative", "token expired"}, pyjwt_case{"exp_as_text", "unknown exception"},
    pyjwt_case{"nbf_far_past", std::uint64_t{10001}}, pyjwt_case{"nbf_negative", std::uint64_t{10001}},
    pyjwt_case{"nbf_far_future", "immature signature"}, pyjwt_case{"iat_far_past", std::uint64_t{10001}},
    pyjwt_case{"iat_negative", std::uint64_t{10001}}, pyjwt_case{"iat_far_future", "invalid iat"},
    pyjwt_case{"all_times_in_range", std::uint64_t{10001}}, pyjwt_case{"hs384", "invalid algorithm"},
    pyjwt_case{"hs512", "invalid algorithm"}, pyjwt_case{"alg_lower_case", "invalid algorithm"},
    pyjwt_case{"alg_missing", "invalid algorithm"}, pyjwt_case{"other_key", "invalid signature"},
    pyjwt_case{"other_issuer", "invalid issuer"}, pyjwt_case{"login_as_number", "unknown exception"});

std::string case_name(const testing::TestParamInfo<pyjwt_case>& info) { return info.param.name; }

class pyjwt_tokens : public testing::TestWithParam<pyjwt_case> {};

TEST_P(pyjwt_tokens, verify_as_their_claims_say) {
  const pyjwt_case& c = GetParam();
  const std::string& token = test::pyjwt_tokens.at(c.name);
  test::expect_verified_as(token, c.outcome);
}

INSTANTIATE_TEST_SUITE_P(verify_token, pyjwt_tokens, pyjwt_cases, case_name);

// The same tokens in the "Authorization" header of a client's request.
class pyjwt_tokens_at_the_service : public test::shared_gateway<testing::TestWithParam<pyjwt_case>> {};

TEST_P(pyjwt_tokens_at_the_service, pass_or_answer_403) {
  const pyjwt_case& c = GetParam();
  const std::string& token = test::pyjwt_tokens.at(c.name);
  const unsigned expected = std::holds_alternative<std::uint64_t>(c.outcome) ? 204 : 403;
  // Twice: the second request meets the token as the service remembers it.
  for (int round = 0; round < 2; ++round) {
    const auto reply = gateway_->request("GET", "/v1/ping", 0, {{"Authorization", "Bearer " + token}});
    EXPECT_EQ(reply.status, expected) << "round " << round;
    EXPECT_EQ(reply.body, "");
  }
}

INSTANTIATE_TEST_SUITE_P(ping, pyjwt_tokens_at_the_service, pyjwt_cases, case_name);

}  // namespace
