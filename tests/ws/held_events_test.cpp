// The live events of a registration that catches up: held in order until
// the release, an added deal the catch-up covered never sent, not even when
// its notification comes after the release, and a hold past its bound
// closing the connection.

#include "ws/held_events.h"

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

namespace api {
namespace {

using message_ptr = held_events::message_ptr;

message_ptr text(std::string content) { return std::make_shared<const std::string>(std::move(content)); }

class held_events_test : public ::testing::Test {
 protected:
  const web::websocket_ptr connection =
      std::make_shared<web::websocket_connection>(std::weak_ptr<web::detail::websocket_session_base>{}, 1 << 20);
  std::vector<std::string> sent;
  std::function<void(const message_ptr&)> send = [this](const message_ptr& message) { sent.push_back(*message); };
};

TEST_F(held_events_test, held_events_follow_the_release_in_order_without_the_deals_it_covered) {
  held_events held(connection, 1 << 20);
  EXPECT_TRUE(held.hold(text("deal 7"), 7));
  EXPECT_TRUE(held.hold(text("account"), 0));
  EXPECT_TRUE(held.hold(text("deal 9"), 9));
  EXPECT_TRUE(held.holding());

  // An event that comes while the held ones go out waits behind them.
  bool came_during_release = false;
  held.release(8, [&](const message_ptr& message) {
    send(message);
    if (!came_during_release) {
      came_during_release = true;
      EXPECT_TRUE(held.hold(text("order"), 0));
    }
  });
  EXPECT_EQ(sent, (std::vector<std::string>{"account", "deal 9", "order"}));
  EXPECT_FALSE(held.holding());

  // After the release only a covered deal's late add is kept back.
  EXPECT_TRUE(held.hold(text("deal 8, notified late"), 8));
  EXPECT_FALSE(held.hold(text("deal 10"), 10));
  EXPECT_FALSE(held.hold(text("position"), 0));
}

TEST_F(held_events_test, a_hold_past_its_bound_closes_the_connection_and_lets_nothing_held_out) {
  held_events held(connection, 10);
  EXPECT_TRUE(held.hold(text("12345"), 0));
  EXPECT_FALSE(connection->close_request());
  EXPECT_TRUE(held.hold(text("123456"), 0));
  EXPECT_EQ(connection->close_request(), std::string(web::send_queue_overflow));
  EXPECT_TRUE(held.hold(text("1"), 0));

  held.release(0, send);
  EXPECT_TRUE(sent.empty());
  // Nothing past the hole goes out before the close.
  EXPECT_TRUE(held.hold(text("2"), 0));
}

}  // namespace
}  // namespace api
