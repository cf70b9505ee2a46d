// What a client's registration message must look like, and the error texts
// that the service logs before it closes a connection for a bad one.

#include "ws/client_message.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <string>

namespace api {
namespace {

using ::testing::HasSubstr;

TEST(client_message_test, a_good_message_gives_the_token_and_the_set_of_symbols) {
  const auto message =
      parse_client_message(R"({"token": "abc", "symbols": ["EURUSD", "GBPUSD", "EURUSD"], "other": 1})", false);
  EXPECT_EQ(message.token, "abc");
  EXPECT_EQ(message.symbols, (symbol_set{"EURUSD", "GBPUSD"}));
  EXPECT_TRUE(parse_client_message(R"({"token": "abc", "symbols": []})", false).symbols.empty());
}

TEST(client_message_test, a_bad_message_is_refused_with_the_reason) {
  struct bad_case {
    std::string data;
    bool binary;
    std::string reason;
  };
  const bad_case cases[] = {
      {"", false, "empty message or binary message type"},
      {R"({"token": "abc", "symbols": []})", true, "empty message or binary message type"},
      {"not json", false, "parse error"},
      {R"({"token": "abc", "symbols": []} trailing)", false, "parse error"},
      {R"(["token", "symbols"])", false, "cannot use at() with array"},
      {R"({"symbols": []})", false, "key 'token' not found"},
      {R"({"token": 5, "symbols": []})", false, "type must be string, but is number"},
      {R"({"token": "abc"})", false, "key 'symbols' not found"},
      {R"({"token": "abc", "symbols": "EURUSD"})", false, "type must be array, but is string"},
      {R"({"token": "abc", "symbols": {"EURUSD": 1}})", false, "type must be array, but is object"},
      {R"({"token": "abc", "symbols": ["EURUSD", 5]})", false, "type must be string, but is number"},
  };
  for (const auto& [data, binary, reason] : cases) {
    try {
      parse_client_message(data, binary);
      ADD_FAILURE() << "accepted: " << data;
    } catch (const std::exception& error) {
      EXPECT_THAT(error.what(), HasSubstr(reason)) << data;
    }
  }
}

}  // namespace
}  // namespace api
