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
  // An empty symbols array is accepted and yields an empty set.
  EXPECT_TRUE(parse_client_message(R"({"token": "abc", "symbols": []})", false).symbols.empty());
}

TEST(client_message_test, numbering_is_asked_for_with_sequence_and_a_heartbeat_period_within_bounds) {
  using std::chrono::milliseconds;
  const struct {
    const char* keys;
    // nullopt means numbering was not asked for; otherwise the heartbeat period that was asked
    // for.
    sequence_request expected;
  } cases[] = {
      {"", std::nullopt},
      {R"(, "heartbeat_ms": 3)", std::nullopt},  // without "sequence", an ignored key
      {R"(, "sequence": false, "heartbeat_ms": 3)", std::nullopt},
      {R"(, "sequence": true)", default_heartbeat},
      {R"(, "sequence": true, "heartbeat_ms": 1000)", milliseconds(1000)},
      {R"(, "sequence": true, "heartbeat_ms": 60000)", milliseconds(60000)},
  };
  for (const auto& c : cases) {
    // The keys are spliced in after an empty symbols list, before the closing brace.
    const std::string data = std::string(R"({"token": "abc", "symbols": [])") + c.keys + "}";
    EXPECT_EQ(parse_client_message(data, false).sequence, c.expected) << data;
  }
}

TEST(client_message_test, a_bad_message_is_refused_with_the_reason) {
  struct bad_case {
    std::string data;
    bool binary;
    std::string reason;
  };
  // Each reason need only be a part of the exception text.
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
      {R"({"token": "abc", "symbols": [], "sequence": 1})", false, "type must be boolean, but is number"},
      {R"({"token": "abc", "symbols": [], "sequence": true, "heartbeat_ms": 999})", false,
       "heartbeat_ms must be a whole number from 1000 to 60000"},
      {R"({"token": "abc", "symbols": [], "sequence": true, "heartbeat_ms": 60001})", false, "from 1000 to 60000"},
      {R"({"token": "abc", "symbols": [], "sequence": true, "heartbeat_ms": 1500.5})", false, "from 1000 to 60000"},
      {R"({"token": "abc", "symbols": [], "sequence": true, "heartbeat_ms": "2000"})", false, "from 1000 to 60000"},
  };
  for (const auto& [data, binary, reason] : cases) {
    try {
      parse_client_message(data, binary);
      // ADD_FAILURE keeps the loop going over the remaining cases.
      ADD_FAILURE() << "accepted: " << data;
    } catch (const std::exception& error) {
      EXPECT_THAT(error.what(), HasSubstr(reason)) << data;
    }
  }
}

}  // namespace
}  // namespace api
