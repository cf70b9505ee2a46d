/*
 * Drives the authentication middleware's before step from a table. Each case sets or leaves out
 * the Authorization header and runs the middleware under log capture. The check is then either
 * that the request goes on with the login taken from the token, or that the response ends as a
 * bare 403. The exact error lines logged are compared too. The cases show that the first seven
 * characters of the header are dropped whatever they are, so the scheme word itself is never
 * checked.
 */
#include "http/http_context.h"

#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/log_capture.h"
#include "test_tokens.h"

namespace {

struct header_case {
  // Also the name of the instantiated test, so each name must be unique and usable as a test name.
  std::string name;
  // The "Authorization" value; none leaves the header out.
  std::optional<std::string> authorization;
  // The login let through, or 0 for a 403.
  std::uint64_t login;
  // The log line of the refusal, if any.
  std::vector<std::string> log;
};

// Lets gtest print a failing case by its name instead of its bytes.
std::ostream& operator<<(std::ostream& os, const header_case& c) { return os << c.name; }

class http_context_table : public testing::TestWithParam<header_case> {};

// Signed once with login "10003", the login every accepted case expects.
const std::string good_token = test::signed_token(test::login_claims("10003"));

TEST_P(http_context_table, lets_a_verified_login_through_or_answers_403) {
  const header_case& c = GetParam();
  // The verifier uses the same issuer and key that test_tokens signs with, so only the cases with
  // another key or bad claims fail verification.
  api::http_context middleware(std::make_shared<api::token_verifier>(test::token_issuer, test::token_key));
  boost::beast::http::fields headers;
  if (c.authorization) {
    headers.set("authorization", *c.authorization);
  }
  web::request req(web::method::get, "/v1/ping", headers, "");
  web::response res;

  korvex::test::log_capture log;
  middleware.before(req, res);

  if (c.login != 0) {
    // A response not ended means the middleware lets the request through to its route.
    EXPECT_FALSE(res.ended());
    EXPECT_EQ(api::login_of(req), c.login);
  } else {
    EXPECT_TRUE(res.ended());
    EXPECT_EQ(res.status(), 403);
    // A refusal carries no body and no Content-Type header.
    EXPECT_EQ(res.body(), "");
    EXPECT_FALSE(res.has_header("Content-Type"));
  }
  // The absent and empty cases refuse without logging anything.
  EXPECT_EQ(log.lines(), c.log);
}

INSTANTIATE_TEST_SUITE_P(
    headers, http_context_table,
    testing::Values(
        header_case{"bearer", "Bearer " + good_token, 10003, {}},
        header_case{"token_scheme_word", "Token  " + good_token, 10003, {}},
        header_case{"any_seven_characters", "xxxxxxx" + good_token, 10003, {}},
        header_case{"absent", std::nullopt, 0, {}}, header_case{"empty", "", 0, {}},
        header_case{"seven_characters", "Bearer ", 0, {"[error] error while parsing token: wrong token string"}},
        header_case{"shorter_than_seven", "Bear", 0, {"[error] error while parsing token: wrong token string"}},
        header_case{"token_without_scheme", good_token, 0, {"[error] error while parsing token: unknown exception"}},
        header_case{"other_key",
                    "Bearer " + test::signed_token(test::login_claims("1"), "k2"),
                    0,
                    {"[error] error while parsing token: invalid signature"}},
        header_case{"login_zero",
                    "Bearer " + test::signed_token(test::login_claims("0")),
                    0,
                    {"[error] error while parsing token: wrong account"}}),
    [](const testing::TestParamInfo<header_case>& info) { return info.param.name; });

}  // namespace
