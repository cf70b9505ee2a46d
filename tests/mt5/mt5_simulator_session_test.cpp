// The session against the trade-server simulator, loaded like the service
// loads the Manager API library.

#include "mt5/mt5_manager.h"

#include "simulator_fixture.h"
#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvex {
namespace {

// Searches a snapshot of the captured lines, since the log may grow on another thread meanwhile.
bool has_line(test::log_capture& log, const std::string& line) {
  const auto lines = log.lines();
  return std::find(lines.begin(), lines.end(), line) != lines.end();
}

TEST(simulator_session, connects_subscribed_and_hears_the_connection) {
  test::log_capture log;
  testing::connected_simulator simulator;
  // The connection notice comes on the library's thread, at any point after Connect.
  ASSERT_TRUE(test::wait_until([&] { return has_line(log, "[info] Connected to MT"); }));
  auto lines = log.lines();
  // Removing the notice wherever it fell leaves the session's own lines in a fixed order.
  std::erase(lines, "[info] Connected to MT");
  const std::vector<std::string> expected = {
      "[info] manager::Subscribe",     "[info] manager::UserAccountSubscribe",  "[info] manager::PositionSubscribe",
      "[info] manager::DealSubscribe", "[info] manager::OrderSubscribe",        "[info] manager::RequestSubscribe",
      "[info] manager::TickSubscribe", "[info] manager API has been connected", "[info] manager::SelectedAddAll"};
  ASSERT_GE(lines.size(), expected.size());
  // The log may hold more than nine lines, so only its tail is compared.
  EXPECT_EQ(std::vector<std::string>(lines.end() - expected.size(), lines.end()), expected);
}

TEST(simulator_session, a_wrong_password_fails_with_the_code_text) {
  testing::loaded_simulator simulator;
  // The simulator is loaded but not connected, so this session makes its own connect attempt.
  mt5_manager session(simulator.api(), testing::simulator_manager_login);
  test::log_capture log;
  EXPECT_FALSE(session.connect(testing::simulator_address, "wrong", 5000));
  EXPECT_EQ(log.lines().back(), "[error] manager::Connect failed: Invalid account password");
}

TEST(simulator_session, teardown_hears_the_disconnection_and_releases_cleanly) {
  test::log_capture log;
  { testing::connected_simulator simulator; }
  // The block above destroyed the connected session, whose teardown must have logged the
  // disconnect notice.
  EXPECT_TRUE(has_line(log, "[info] Disonnected from MT"));
}

TEST(simulator_session, keeps_the_interface_alive_while_it_lives) {
  testing::connected_simulator simulator;
  // Once the simulator lets go of its reference, the session's own shared pointer must keep the
  // interface usable.
  simulator.drop_api();
  EXPECT_EQ(simulator.session().get_account(10001)->Balance(), 10000.0);
}

}  // namespace
}  // namespace korvex
