// The endpoint object in-process, on a scripted manager interface: a
// message that the web layer refuses before it reaches on_message is
// answered like any other bad message.

#include "ws/websocket_server_v1.h"

#include "../mt5/fake_manager.h"
#include "web/log.h"
#include "web/server.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace api {
namespace {

using ::testing::HasSubstr;
using ::testing::NiceMock;

// Installs itself as the web layer's log handler for its lifetime and keeps each message; `lines`
// returns a copy taken under the lock.
class captured_web_log : public web::log_handler {
 public:
  captured_web_log() { web::set_log_handler(this); }
  ~captured_web_log() override { web::set_log_handler(nullptr); }
  void log(std::string message, web::log_level) override {
    std::lock_guard lock(mutex_);
    lines_.push_back(std::move(message));
  }
  std::vector<std::string> lines() const {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<std::string> lines_;
};

TEST(websocket_server_test, a_message_the_layer_refuses_is_logged_bounded_and_closed_with_quit) {
  captured_web_log log;
  NiceMock<korvex::testing::fake_manager> fake;
  web::server app;
  websocket_server_v1 endpoint(
      &app, std::make_shared<korvex::mt5_manager>(std::shared_ptr<IMTManagerAPI>(&fake, [](IMTManagerAPI*) {}), 1000),
      100, 100, std::make_shared<api::token_verifier>("issuer", "key"));
  // A connection with no session behind it; close_request reports the close that was asked for.
  const auto connection =
      std::make_shared<web::websocket_connection>(std::weak_ptr<web::detail::websocket_session_base>{}, 1024);

  // The message text runs past 5000 bytes, yet the logged line must stay under 400 characters.
  endpoint.on_bad_message(connection, "message over the size limit: " + std::string(5000, 'z'));

  EXPECT_EQ(connection->close_request(), "quit");
  const auto lines = log.lines();
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_THAT(lines.front(), HasSubstr("websocket input message error: message over the size limit"));
  EXPECT_LT(lines.front().size(), 400u);
}

}  // namespace
}  // namespace api
