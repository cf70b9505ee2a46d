/*
 * Tests mt5_manager's connect and teardown against a lenient fake manager interface. connect must
 * subscribe the seven sinks in a fixed order, then call Connect, then select all symbols, stopping
 * and logging at the first failure. The fixture captures each sink pointer the session subscribes
 * with, so the teardown tests can demand that exactly those pointers are unsubscribed and the
 * notification test can call back into the session. Destroying the session runs its teardown and
 * then, through the shared pointer's deleter, Release.
 */
#include "mt5/mt5_manager.h"

#include "fake_manager.h"
#include "support/log_capture.h"

#include <gtest/gtest.h>

#include <memory>
#include <stdexcept>

namespace korvex {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::InSequence;
using ::testing::NiceMock;
using ::testing::Return;
using ::testing::SaveArg;
using testing::wide_text;

constexpr std::uint64_t manager_login = 1000;

// The session owns its interface through a releasing shared pointer, like
// the one the factory hands out.
struct session_fixture : ::testing::Test {
  // Every subscribe succeeds by default and stores its sink argument in the matching member below.
  session_fixture() {
    ON_CALL(fake, Subscribe).WillByDefault(DoAll(SaveArg<0>(&manager_sink), Return(MT_RET_OK)));
    ON_CALL(fake, UserAccountSubscribe).WillByDefault(DoAll(SaveArg<0>(&account_sink), Return(MT_RET_OK)));
    ON_CALL(fake, PositionSubscribe).WillByDefault(DoAll(SaveArg<0>(&position_sink), Return(MT_RET_OK)));
    ON_CALL(fake, DealSubscribe).WillByDefault(DoAll(SaveArg<0>(&deal_sink), Return(MT_RET_OK)));
    ON_CALL(fake, OrderSubscribe).WillByDefault(DoAll(SaveArg<0>(&order_sink), Return(MT_RET_OK)));
    ON_CALL(fake, RequestSubscribe).WillByDefault(DoAll(SaveArg<0>(&request_sink), Return(MT_RET_OK)));
    ON_CALL(fake, TickSubscribe).WillByDefault(DoAll(SaveArg<0>(&tick_sink), Return(MT_RET_OK)));
  }
  // The deleter calls Release, so the last step of destroying the session shows up as a Release
  // call.
  std::unique_ptr<mt5_manager> make_session() {
    return std::make_unique<mt5_manager>(
        std::shared_ptr<IMTManagerAPI>(&fake, [](IMTManagerAPI* api) { api->Release(); }), manager_login);
  }

  NiceMock<testing::fake_manager> fake;
  // These stay null until the session subscribes, so tests that use them must connect first.
  IMTManagerSink* manager_sink = nullptr;
  IMTAccountSink* account_sink = nullptr;
  IMTPositionSink* position_sink = nullptr;
  IMTDealSink* deal_sink = nullptr;
  IMTOrderSink* order_sink = nullptr;
  IMTRequestSink* request_sink = nullptr;
  IMTTickSink* tick_sink = nullptr;
};

TEST_F(session_fixture, connects_after_all_subscriptions_and_selects_every_symbol) {
  const auto session = make_session();
  {
    // The seven subscriptions, Connect and SelectedAddAll must come in exactly this order.
    InSequence in_order;
    EXPECT_CALL(fake, Subscribe(_));
    EXPECT_CALL(fake, UserAccountSubscribe(_));
    EXPECT_CALL(fake, PositionSubscribe(_));
    EXPECT_CALL(fake, DealSubscribe(_));
    EXPECT_CALL(fake, OrderSubscribe(_));
    EXPECT_CALL(fake, RequestSubscribe(_));
    EXPECT_CALL(fake, TickSubscribe(_));
    // Connect gets the server and login as given, the password widened byte by byte (0xE4 arrives
    // as 0xFFE4), an empty string, the fixed value 0x4388 and the caller's 7000 ms timeout.
    EXPECT_CALL(fake, Connect(wide_text(u"trade.example:443"), manager_login, wide_text(u"p\xFFE4ss"), wide_text(u""),
                              0x4388u, 7000u))
        .WillOnce(Return(MT_RET_OK));
    EXPECT_CALL(fake, SelectedAddAll()).WillOnce(Return(MT_RET_OK));
  }
  test::log_capture log;
  EXPECT_TRUE(session->connect("trade.example:443", "p\xE4ss", 7000));
  // Each successful step logs one info line, and Connect adds its own line before symbol
  // selection.
  EXPECT_THAT(log.lines(), ElementsAre("[info] manager::Subscribe", "[info] manager::UserAccountSubscribe",
                                       "[info] manager::PositionSubscribe", "[info] manager::DealSubscribe",
                                       "[info] manager::OrderSubscribe", "[info] manager::RequestSubscribe",
                                       "[info] manager::TickSubscribe", "[info] manager API has been connected",
                                       "[info] manager::SelectedAddAll"));
  // Each sink is the session itself, seen through that interface.
  for (const void* sink : {static_cast<const void*>(manager_sink), static_cast<const void*>(account_sink),
                           static_cast<const void*>(position_sink), static_cast<const void*>(deal_sink),
                           static_cast<const void*>(order_sink), static_cast<const void*>(request_sink),
                           static_cast<const void*>(tick_sink)}) {
    EXPECT_NE(sink, nullptr);
  }
}

TEST_F(session_fixture, stops_at_the_first_failed_subscription) {
  const auto session = make_session();
  // The third subscription fails, so nothing after it runs and only the first two log success.
  EXPECT_CALL(fake, PositionSubscribe(_)).WillOnce(Return(MT_RET_ERR_CONNECTION));
  EXPECT_CALL(fake, DealSubscribe(_)).Times(0);
  EXPECT_CALL(fake, Connect).Times(0);
  EXPECT_CALL(fake, SelectedAddAll()).Times(0);
  test::log_capture log;
  EXPECT_FALSE(session->connect("server", "password", 5000));
  // The library code is logged as text, here No connection.
  EXPECT_THAT(log.lines(), ElementsAre("[info] manager::Subscribe", "[info] manager::UserAccountSubscribe",
                                       "[error] manager::PositionSubscribe failed: No connection"));
}

TEST_F(session_fixture, a_connect_answering_anything_but_zero_fails) {
  const auto session = make_session();
  // Code 1, OK/None, is not 0, so connect fails.
  EXPECT_CALL(fake, Connect).WillOnce(Return(MT_RET_OK_NONE));
  EXPECT_CALL(fake, SelectedAddAll()).Times(0);
  test::log_capture log;
  EXPECT_FALSE(session->connect("server", "password", 5000));
  EXPECT_EQ(log.lines().back(), "[error] manager::Connect failed: OK/None");
  // Seven subscription lines plus the Connect error make 8.
  EXPECT_EQ(log.lines().size(), 8u);
}

TEST_F(session_fixture, a_failed_symbol_selection_fails_after_connecting) {
  const auto session = make_session();
  EXPECT_CALL(fake, Connect).WillOnce(Return(MT_RET_OK));
  // 999 has no text of its own and is logged as Unknown error.
  EXPECT_CALL(fake, SelectedAddAll()).WillOnce(Return(999));
  test::log_capture log;
  EXPECT_FALSE(session->connect("server", "password", 5000));
  const auto lines = log.lines();
  // The connected line is logged before the selection error, so connect can return false after
  // Connect succeeded.
  ASSERT_EQ(lines.size(), 9u);
  EXPECT_EQ(lines[7], "[info] manager API has been connected");
  EXPECT_EQ(lines[8], "[error] manager::SelectedAddAll failed: Unknown error");
}

TEST_F(session_fixture, tears_down_in_order_with_the_subscribed_sinks_then_releases) {
  auto session = make_session();
  ON_CALL(fake, Connect).WillByDefault(Return(MT_RET_OK));
  ASSERT_TRUE(session->connect("server", "password", 5000));
  // The dealer sink is not among the subscriptions; it only appears when it is released.
  IMTDealerSink* dealer_sink = nullptr;
  {
    InSequence in_order;
    // Teardown disconnects first, then unsubscribes mostly in reverse of the subscribe order,
    // releases the dealer sink between the order and position unsubscriptions, and calls Release
    // last.
    EXPECT_CALL(fake, Disconnect());
    EXPECT_CALL(fake, SelectedDeleteAll());
    EXPECT_CALL(fake, TickUnsubscribe(tick_sink));
    EXPECT_CALL(fake, RequestUnsubscribe(request_sink));
    EXPECT_CALL(fake, OrderUnsubscribe(order_sink));
    EXPECT_CALL(fake, DealerRelease(_)).WillOnce(DoAll(SaveArg<0>(&dealer_sink), Return(MT_RET_OK)));
    EXPECT_CALL(fake, PositionUnsubscribe(position_sink));
    EXPECT_CALL(fake, DealUnsubscribe(deal_sink));
    EXPECT_CALL(fake, UserAccountUnsubscribe(account_sink));
    EXPECT_CALL(fake, Unsubscribe(manager_sink));
    EXPECT_CALL(fake, Release());
  }
  session.reset();
  EXPECT_NE(dealer_sink, nullptr);
}

TEST_F(session_fixture, a_throwing_teardown_call_ends_the_block_and_is_swallowed) {
  // This session is never connected; its teardown still makes its calls.
  auto session = make_session();
  {
    InSequence in_order;
    EXPECT_CALL(fake, Disconnect());
    EXPECT_CALL(fake, SelectedDeleteAll());
    EXPECT_CALL(fake, TickUnsubscribe(_));
    // A throw here skips every later unsubscription, yet Release still runs and nothing escapes
    // the destructor.
    EXPECT_CALL(fake, RequestUnsubscribe(_)).WillOnce([](IMTRequestSink*) -> MTAPIRES {
      throw std::runtime_error("library shutting down");
    });
    EXPECT_CALL(fake, Release());
  }
  EXPECT_CALL(fake, OrderUnsubscribe(_)).Times(0);
  EXPECT_CALL(fake, Unsubscribe(_)).Times(0);
  EXPECT_NO_THROW(session.reset());
}

TEST_F(session_fixture, connection_notifications_only_log) {
  const auto session = make_session();
  ON_CALL(fake, Connect).WillByDefault(Return(MT_RET_OK));
  ASSERT_TRUE(session->connect("server", "password", 5000));
  test::log_capture log;
  // Called straight on the stored sink, as the library would; the session only logs, with the
  // texts below as written.
  manager_sink->OnDisconnect();
  manager_sink->OnConnect();
  EXPECT_THAT(log.lines(), ElementsAre("[info] Disonnected from MT", "[info] Connected to MT"));
}

}  // namespace
}  // namespace korvex
