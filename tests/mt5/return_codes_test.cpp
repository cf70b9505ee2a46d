#include "mt5/return_codes.h"

#include "mt5/errors.h"

#include <gtest/gtest.h>

#include <string>

namespace korvex {
namespace {

TEST(return_code_text, gives_the_text_of_known_codes_and_unknown_error_otherwise) {
  const std::pair<std::int32_t, std::u16string_view> cases[] = {
      {0, u"Done"},
      {1, u"OK/None"},
      {13, u"Not found"},
      {14, u"Unknown error"},
      {17, u"Duplicate attempt"},
      {999, u"Unknown error"},
      {1001, u"Invalid account"},
      {2002, u"Unknown error"},
      {3013, u"Account already exist"},
      {5007, u"Tag repeat limit reached "},
      {6001, u"Symbol not found, try to restart history server"},
      {10010, u"Request executed partially"},
      {11001, u"Request executed partially"},
      {10031, u"No connection"},
      {10, u"No connection"},
      {11002, u"Requote"},
      {10004, u"Requote"},
      {15007, u"Subscriptions are available for real users only"},
      {2147483647, u"Network problem"},
      {-1, u"Unknown error"},
  };
  for (const auto& [code, text] : cases) EXPECT_EQ(return_code_text(code), text) << code;
}

TEST(gateway_errors, carry_their_code_and_message) {
  const exception from_code(10019);
  EXPECT_STREQ(from_code.what(), "No money");
  EXPECT_EQ(from_code.code(), 10019u);
  EXPECT_STREQ(exception(0).what(), "Done");
  EXPECT_STREQ(exception(4294967295u).what(), "Unknown error");
  EXPECT_EQ(exception(4294967295u).code(), 4294967295u);

  const not_found_exception not_found("account");
  EXPECT_STREQ(not_found.what(), "account");
  EXPECT_EQ(not_found.code(), 13u);

  const request_validation_exception invalid(10014, "volume");
  const exception& as_base = invalid;
  EXPECT_STREQ(as_base.what(), "volume");
  EXPECT_EQ(as_base.code(), 10014u);

  const not_found_exception copy = not_found;
  EXPECT_STREQ(copy.what(), "account");
  EXPECT_EQ(copy.code(), 13u);
}

}  // namespace
}  // namespace korvex
