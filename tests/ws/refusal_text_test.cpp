// What the log says about a refused client message: bounded, and never the
// token nor the bytes around a JSON syntax error.

#include "ws/refusal_text.h"

#include "http/verify_token.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <stdexcept>
#include <string>

namespace api {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

const std::string token = "eyJhbGciOiJIUzI1NiJ9.eyJsb2dpbiI6IjcifQ.c2lnbmF0dXJlLXBhcnQtb2YtdGhlLXRva2Vu";

std::string parse_failure(const std::string& document) {
  try {
    const auto parsed = nlohmann::json::parse(document);
    ADD_FAILURE() << "parsed: " << parsed.dump();
  } catch (const nlohmann::json::parse_error& error) {
    return refusal_text(error, "");
  }
  return {};
}

TEST(refusal_text_test, a_syntax_error_names_its_place_and_reason_but_not_the_bytes) {
  const struct {
    const char* what;
    std::string document;
    const char* reason;
  } cases[] = {
      {"a token string that never ends", R"({"token":")" + std::string(1'000'000, 'x'), "missing closing quote"},
      {"a live token before a control byte", R"({"token":")" + token + "\x01\"}", "control character"},
      {"a bare word", "hello", "invalid literal"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const std::string text = parse_failure(c.document);
    EXPECT_THAT(text, HasSubstr("parse error at line 1, column"));
    EXPECT_THAT(text, HasSubstr(c.reason));
    EXPECT_THAT(text, Not(HasSubstr("xxxx")));
    EXPECT_THAT(text, Not(HasSubstr("eyJ")));
    EXPECT_THAT(text, Not(HasSubstr("hello")));
    EXPECT_LT(text.size(), 300u);
  }
}

TEST(refusal_text_test, any_part_of_the_token_is_hidden_and_long_texts_are_cut) {
  const std::string header = token.substr(0, token.find('.'));
  const token_error quoting("bad header " + header + " in " + token);
  EXPECT_EQ(refusal_text(quoting, token), "bad header <token> in <token>");

  const std::runtime_error long_text(std::string(10'000, 'a') + "\n");
  const std::string cut = refusal_text(long_text, token);
  EXPECT_LT(cut.size(), 300u);
  EXPECT_THAT(cut, HasSubstr("bytes cut"));
  EXPECT_THAT(refusal_text(std::runtime_error("line\nbreak"), ""), Not(HasSubstr("\n")));
}

}  // namespace
}  // namespace api
