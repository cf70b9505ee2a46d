// The numbering of a connection's messages: the text each message gets is
// exactly what the JSON library writes for it with "seq" added, numbers
// grow by one from 1 across events and heartbeats, and a heartbeat comes
// only after a quiet period.

#include "ws/message_sequence.h"
#include "ws/fanout_delivery.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

namespace api {
namespace {

using namespace std::chrono_literals;

class message_sequence_test : public ::testing::Test {
 protected:
  // The messages queued so far, parsed; each must be the library's own text
  // of itself.
  std::vector<nlohmann::json> sent() {
    std::vector<nlohmann::json> messages;
    while (const auto text = connection.take_next()) {
      auto message = nlohmann::json::parse(*text);
      EXPECT_EQ(*text, message.dump(4));
      messages.push_back(std::move(message));
    }
    return messages;
  }

  web::websocket_connection connection{std::weak_ptr<web::detail::websocket_session_base>{}, 1 << 20};
  message_sequence sequence{1000ms};
};

TEST_F(message_sequence_test, every_event_is_sent_as_itself_with_the_next_number) {
  const nlohmann::json events[] = {
      {{"type", "tick"}, {"value", {{"symbol", "EURUSD"}, {"bid", 1.0851}, {"time", 1}}}, {"action", "update"}},
      {{"type", "margin_call"}, {"value", true}, {"action", "update"}},
      {{"type", "order"},
       {"value", {{"id", 7}, {"comment", "a \"quoted\"\nline"}, {"reasons", {1, 2}}, {"nested", {{"a", {}}}}}},
       {"action", "add"}},
      {{"type", "account"}, {"value", nlohmann::json::object()}, {"action", "update"}},
  };
  for (const auto& event : events) sequence.send(connection, *serialised(event));

  const auto messages = sent();
  ASSERT_EQ(messages.size(), std::size(events));
  for (std::size_t i = 0; i < messages.size(); ++i) {
    auto expected = events[i];
    expected["seq"] = i + 1;
    EXPECT_EQ(messages[i], expected);
  }
}

TEST_F(message_sequence_test, a_heartbeat_comes_after_a_quiet_period_with_the_next_number_and_the_server_time) {
  const auto opened = message_sequence::clock::now();
  sequence.heartbeat_if_quiet(connection, opened);
  sequence.send(connection, *serialised({{"type", "stop_out"}, {"value", false}, {"action", "update"}}));
  const auto last_event = message_sequence::clock::now();
  sequence.heartbeat_if_quiet(connection, last_event + 999ms);
  EXPECT_EQ(sent().size(), 1u);

  const auto wall =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  sequence.heartbeat_if_quiet(connection, last_event + 1000ms);
  // The heartbeat starts a quiet period of its own.
  sequence.heartbeat_if_quiet(connection, last_event + 1999ms);
  sequence.set_heartbeat(2000ms);
  sequence.heartbeat_if_quiet(connection, last_event + 2999ms);
  sequence.heartbeat_if_quiet(connection, last_event + 3000ms);
  const auto beats = sent();
  ASSERT_EQ(beats.size(), 2u);
  for (std::size_t i = 0; i < beats.size(); ++i) {
    EXPECT_EQ(beats[i].value("type", ""), "heartbeat");
    EXPECT_EQ(beats[i].value("action", ""), "update");
    EXPECT_EQ(beats[i].value("seq", 0u), i + 2);
    EXPECT_NEAR(beats[i]["value"].value("time_msc", 0.0), wall, 60'000);
  }
}

}  // namespace
}  // namespace api
