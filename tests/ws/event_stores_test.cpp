// The stores that the session's sinks fill: coalescing per key, the order a
// take hands the events out in, and sinks that never let a failure escape
// into the library's thread. Entities are the simulator's own objects; the
// session runs on a scripted manager interface.

#include "../mt5/fake_manager.h"
#include "mt5/mt5_manager.h"
#include "support/log_capture.h"
#include "support/sim_loader.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <utility>
#include <vector>

namespace korvex {
namespace {

using ::testing::_;
using ::testing::DoAll;
using ::testing::ElementsAre;
using ::testing::HasSubstr;
using ::testing::Return;
using ::testing::SaveArg;

// Makes simulator entities with a login and ticket set, each kept for release when the fixture is
// destroyed.
class entity_source {
 protected:
  IMTOrder* order(std::uint64_t login, std::uint64_t ticket, double price) {
    IMTOrder* made = simulator->OrderCreate();
    made->Login(login);
    made->Order(ticket);
    made->PriceOrder(price);
    return keep(made);
  }
  IMTPosition* position(std::uint64_t login, std::uint64_t ticket) {
    IMTPosition* made = simulator->PositionCreate();
    made->Login(login);
    made->Position(ticket);
    return keep(made);
  }
  IMTDeal* deal(std::uint64_t login, std::uint64_t ticket) {
    IMTDeal* made = simulator->DealCreate();
    made->Login(login);
    made->Deal(ticket);
    return keep(made);
  }

  sim::testing::temp_folder folder;
  // Built on folder, which is declared before it; reported is declared later still, so the
  // entities are released before the simulator that made them goes.
  sim::testing::sim_manager simulator{folder.path()};

 private:
  template <typename T>
  T* keep(T* entity) {
    // A shared_ptr<void> with a Release deleter lets one vector hold entities of every type.
    reported.push_back(std::shared_ptr<void>(entity, [](T* held) { held->Release(); }));
    return entity;
  }
  // The notification's entities, released after the test like the library
  // would after the call.
  std::vector<std::shared_ptr<void>> reported;
};

// The tickets and actions of one login's taken events, in the order a take
// hands them out.
template <typename T>
std::vector<std::pair<std::uint64_t, entity_action>> keys_of(const login_entity_events<T>& events) {
  std::vector<std::pair<std::uint64_t, entity_action>> keys;
  // Iteration order of the taken map is the order a take hands events out in.
  for (const auto& [key, event] : events) keys.emplace_back(key.ticket, event.action);
  return keys;
}

// The snapshot tests need only the entity factories.
class entity_snapshot_test : public ::testing::Test, protected entity_source {};

TEST_F(entity_snapshot_test, repeated_updates_of_a_ticket_collapse_into_the_latest) {
  mt5_entity_snapshot<IMTOrder> snapshot;
  // The last argument is an empty object for the snapshot's own copy. Two updates of ticket 5
  // under login 7 leave one event, carrying the second price, 1.2.
  snapshot.upsert("order", 7, 5, entity_action::update, order(7, 5, 1.1), simulator->OrderCreate());
  snapshot.upsert("order", 7, 5, entity_action::update, order(7, 5, 1.2), simulator->OrderCreate());

  const auto taken = snapshot.take();
  ASSERT_TRUE(taken);
  // The outer map is keyed by login, so one entry here is login 7.
  ASSERT_EQ(taken->size(), 1u);
  const auto& events = taken->at(7);
  ASSERT_EQ(events.size(), 1u);
  const auto& event = events.begin()->second;
  EXPECT_EQ(event.type, "order");
  EXPECT_EQ(event.action, entity_action::update);
  EXPECT_DOUBLE_EQ(event.entity->PriceOrder(), 1.2);
}

TEST_F(entity_snapshot_test, a_take_lists_tickets_ascending_and_add_update_remove_in_order) {
  mt5_entity_snapshot<IMTPosition> snapshot;
  // Arrival order differs from delivery order on purpose.
  snapshot.upsert("position", 7, 20, entity_action::add, position(7, 20), simulator->PositionCreate());
  snapshot.upsert("position", 7, 9, entity_action::remove, position(7, 9), simulator->PositionCreate());
  snapshot.upsert("position", 7, 9, entity_action::add, position(7, 9), simulator->PositionCreate());
  snapshot.upsert("position", 7, 9, entity_action::update, position(7, 9), simulator->PositionCreate());
  snapshot.upsert("position", 8, 1, entity_action::add, position(8, 1), simulator->PositionCreate());

  const auto taken = snapshot.take();
  ASSERT_TRUE(taken);
  // Ticket 9 comes before ticket 20, and ticket 9's actions come add, update, remove, although
  // remove arrived first.
  EXPECT_THAT(keys_of(taken->at(7)),
              ElementsAre(std::pair{9ULL, entity_action::add}, std::pair{9ULL, entity_action::update},
                          std::pair{9ULL, entity_action::remove}, std::pair{20ULL, entity_action::add}));
  // Login 8's events are kept apart from login 7's.
  EXPECT_THAT(keys_of(taken->at(8)), ElementsAre(std::pair{1ULL, entity_action::add}));
}

TEST_F(entity_snapshot_test, the_copy_is_the_gateways_own_and_outlives_the_reported_entity) {
  mt5_entity_snapshot<IMTDeal> snapshot;
  IMTDeal* reported = deal(7, 3);
  snapshot.upsert("deal", 7, 3, entity_action::add, reported, simulator->DealCreate());
  // Changing the reported object after the call leaves the stored copy at ticket 3.
  reported->Deal(99);  // the library reuses its object after the call

  const auto taken = snapshot.take();
  ASSERT_TRUE(taken);
  EXPECT_EQ(taken->at(7).begin()->second.entity->Deal(), 3u);
}

TEST_F(entity_snapshot_test, a_take_after_a_quiet_period_yields_nothing) {
  mt5_entity_snapshot<IMTDeal> snapshot;
  // A store with nothing recorded takes as empty, and each take empties it again.
  EXPECT_FALSE(snapshot.take());
  snapshot.upsert("deal", 7, 3, entity_action::add, deal(7, 3), simulator->DealCreate());
  EXPECT_TRUE(snapshot.take());
  EXPECT_FALSE(snapshot.take());
}

TEST_F(entity_snapshot_test, a_missing_copy_object_is_refused_and_records_nothing) {
  mt5_entity_snapshot<IMTDeal> snapshot;
  // A null copy object makes upsert throw, and the store stays empty.
  EXPECT_THROW(snapshot.upsert("deal", 7, 3, entity_action::add, deal(7, 3), nullptr), exception);
  EXPECT_FALSE(snapshot.take());
}

// The session's sinks, reached through the subscriptions it makes on a
// scripted interface; the scripted factories hand out simulator objects.
class session_sinks_test : public ::testing::Test, protected entity_source {
 protected:
  // The subscribe calls save the sink pointers they are given, so the tests call the sinks
  // directly; the factories hand out simulator objects, and an account request fills in the login
  // with a balance equal to it.
  void SetUp() override {
    ON_CALL(api, DealSubscribe(_)).WillByDefault(DoAll(SaveArg<0>(&deals), Return(MT_RET_OK)));
    ON_CALL(api, PositionSubscribe(_)).WillByDefault(DoAll(SaveArg<0>(&positions), Return(MT_RET_OK)));
    ON_CALL(api, OrderSubscribe(_)).WillByDefault(DoAll(SaveArg<0>(&orders), Return(MT_RET_OK)));
    ON_CALL(api, UserAccountSubscribe(_)).WillByDefault(DoAll(SaveArg<0>(&accounts), Return(MT_RET_OK)));
    ON_CALL(api, TickSubscribe(_)).WillByDefault(DoAll(SaveArg<0>(&ticks), Return(MT_RET_OK)));
    ON_CALL(api, DealCreate()).WillByDefault([this] { return simulator->DealCreate(); });
    ON_CALL(api, PositionCreate()).WillByDefault([this] { return simulator->PositionCreate(); });
    ON_CALL(api, OrderCreate()).WillByDefault([this] { return simulator->OrderCreate(); });
    ON_CALL(api, UserCreateAccount()).WillByDefault([this] { return simulator->UserCreateAccount(); });
    ON_CALL(api, UserAccountRequest(_, _)).WillByDefault([](std::uint64_t login, IMTAccount* account) {
      account->Login(login);
      account->Balance(static_cast<double>(login));
      return MT_RET_OK;
    });
    // connect makes the subscriptions that fill the sink pointers; the assertion stops a test that
    // would otherwise use null sinks.
    ASSERT_TRUE(session->connect("127.0.0.1:443", "manager", 1000));
  }

  IMTAccount* account_of(std::uint64_t login) {
    IMTAccount* made = simulator->UserCreateAccount();
    made->Login(login);
    // Released at teardown, after the sink calls that receive them.
    held.push_back(std::shared_ptr<IMTAccount>(made, [](IMTAccount* a) { a->Release(); }));
    return made;
  }

  ::testing::NiceMock<testing::fake_manager> api;
  std::shared_ptr<mt5_manager> session =
      std::make_shared<mt5_manager>(std::shared_ptr<IMTManagerAPI>(&api, [](IMTManagerAPI*) {}), 1000);
  IMTDealSink* deals = nullptr;
  IMTPositionSink* positions = nullptr;
  IMTOrderSink* orders = nullptr;
  IMTAccountSink* accounts = nullptr;
  IMTTickSink* ticks = nullptr;
  std::vector<std::shared_ptr<IMTAccount>> held;
};

TEST_F(session_sinks_test, entity_notifications_record_their_actions_and_deals_refresh_the_account) {
  // An add and an update of the same ticket are both kept, under their own actions.
  orders->OnOrderAdd(order(7, 5, 1.0));
  orders->OnOrderUpdate(order(7, 5, 1.0));
  positions->OnPositionDelete(position(7, 9));
  // Deals arrive as ticket 20 then 10, and a take lists them ascending.
  deals->OnDealAdd(deal(7, 20));
  deals->OnDealAdd(deal(7, 10));

  const auto taken_orders = session->events().order_snapshot.take();
  ASSERT_TRUE(taken_orders);
  EXPECT_THAT(keys_of(taken_orders->at(7)),
              ElementsAre(std::pair{5ULL, entity_action::add}, std::pair{5ULL, entity_action::update}));
  const auto taken_positions = session->events().position_snapshot.take();
  ASSERT_TRUE(taken_positions);
  EXPECT_THAT(keys_of(taken_positions->at(7)), ElementsAre(std::pair{9ULL, entity_action::remove}));
  const auto taken_deals = session->events().deal_snapshot.take();
  ASSERT_TRUE(taken_deals);
  EXPECT_THAT(keys_of(taken_deals->at(7)),
              ElementsAre(std::pair{10ULL, entity_action::add}, std::pair{20ULL, entity_action::add}));
  // Two deals of one login leave one account, fetched when taken.
  const auto changed = session->events().changed_accounts.take();
  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 1u);
  // The account comes from the account request, whose default action sets the login.
  EXPECT_EQ(changed->at(7)->Login(), 7u);
  // The changed set was emptied by the take.
  EXPECT_FALSE(session->events().changed_accounts.take());
}

TEST_F(session_sinks_test, deals_wait_for_no_account_fetch_and_a_failing_one_is_logged_and_left_out) {
  // Recording deals must not fetch accounts; the fetch waits for the take.
  EXPECT_CALL(api, UserAccountRequest(_, _)).Times(0);
  deals->OnDealAdd(deal(7, 3));
  deals->OnDealAdd(deal(8, 4));
  EXPECT_TRUE(session->events().deal_snapshot.take());
  ::testing::Mock::VerifyAndClearExpectations(&api);

  // Login 7's fetch fails with a network error, while login 8's uses the default action.
  EXPECT_CALL(api, UserAccountRequest(7, _)).WillOnce(Return(MT_RET_ERR_NETWORK));
  EXPECT_CALL(api, UserAccountRequest(8, _));
  const test::log_capture log;
  const auto changed = session->events().changed_accounts.take();

  ASSERT_TRUE(changed);
  ASSERT_EQ(changed->size(), 1u);
  // Only the login whose fetch succeeded is in the result.
  EXPECT_EQ(changed->at(8)->Login(), 8u);
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("account 7 refresh error: Network error")));
  // Taken is taken: the failed login waits for its next deal.
  EXPECT_FALSE(session->events().changed_accounts.take());
}

TEST_F(session_sinks_test, a_failing_copy_is_logged_and_does_not_escape) {
  // The copy factory returns null once, so the recording fails inside the sink.
  EXPECT_CALL(api, OrderCreate()).WillOnce(Return(nullptr));
  const test::log_capture log;

  // The sink catches the failure and logs it instead of throwing into the caller.
  EXPECT_NO_THROW(orders->OnOrderAdd(order(7, 5, 1.0)));

  EXPECT_FALSE(session->events().order_snapshot.take());
  EXPECT_THAT(log.lines(), ::testing::Contains(HasSubstr("order notification error")));
}

TEST_F(session_sinks_test, margin_transitions_set_their_flags_per_login) {
  // Login 7 enters and leaves, login 8 only leaves, and login 9's stop-out goes to its own store.
  accounts->OnMarginCallEnter(account_of(7), nullptr);
  accounts->OnMarginCallLeave(account_of(7), nullptr);
  accounts->OnMarginCallLeave(account_of(8), nullptr);
  accounts->OnStopOutEnter(account_of(9), nullptr);

  const auto margin_calls = session->events().margin_calls.take();
  ASSERT_TRUE(margin_calls);
  // Two logins, 7 and 8; the stop-out for 9 is not among them.
  ASSERT_EQ(margin_calls->size(), 2u);
  EXPECT_TRUE(margin_calls->at(7).entered);
  EXPECT_TRUE(margin_calls->at(7).left);
  EXPECT_FALSE(margin_calls->at(8).entered);
  EXPECT_TRUE(margin_calls->at(8).left);
  const auto stop_outs = session->events().stop_outs.take();
  ASSERT_TRUE(stop_outs);
  ASSERT_EQ(stop_outs->size(), 1u);
  EXPECT_TRUE(stop_outs->at(9).entered);
  EXPECT_FALSE(stop_outs->at(9).left);
  // The margin-call store is empty after its take.
  EXPECT_FALSE(session->events().margin_calls.take());
}

TEST_F(session_sinks_test, a_symbol_that_ticks_often_is_recorded_once) {
  // A zero-initialised tick; only the symbol name matters to this store.
  const MTTickShort tick{};
  // Three ticks of EURUSD give a single entry, and the UTF-16 names come out as narrow strings.
  for (int i = 0; i < 3; ++i) ticks->OnTick(u"EURUSD", tick);
  ticks->OnTick(u"GBPUSD", tick);

  const auto symbols = session->events().tick_symbols.take();
  ASSERT_TRUE(symbols);
  EXPECT_EQ(*symbols, (tick_symbol_set{"EURUSD", "GBPUSD"}));
}

}  // namespace
}  // namespace korvex
