// The control interface: prices, the feed, balance operations, connection
// notices and staged dealer faults.

#include "trading_fixture.h"

namespace sim::testing {
namespace {

class sim_control_interface : public trading_test {};

// A price set on EURNOK, which has no feed, is stored and reaches a tick sink. With the feed
// paused, nothing else ticks for 300 ms. After resume, EURUSD's bid moves away from 1.1.
TEST_F(sim_control_interface, sets_prices_even_for_a_symbol_without_feed) {
  tick_recorder ticks;
  ASSERT_EQ(api().TickSubscribe(&ticks), MT_RET_OK);
  control().price("EURNOK", 11.5, 11.5012);
  MTTickShort tick{};
  ASSERT_EQ(api().TickLast(u"EURNOK", u"real\\standard", tick), MT_RET_OK);
  EXPECT_DOUBLE_EQ(tick.bid, 11.5);
  EXPECT_DOUBLE_EQ(tick.ask, 11.5012);
  // The sink is called from another thread, so the recorder's mutex is held while reading it.
  ASSERT_TRUE(wait_until([&] {
    std::lock_guard lock(ticks.mutex);
    return !ticks.symbols.empty() && ticks.symbols.back() == "EURNOK";
  }));
  // The feed is paused: nothing else ticks.
  const std::size_t seen = ticks.count();
  std::this_thread::sleep_for(std::chrono::milliseconds(300));
  EXPECT_EQ(ticks.count(), seen);
  ASSERT_EQ(api().TickUnsubscribe(&ticks), MT_RET_OK);

  control().must({{"cmd", "resume"}, {"symbol", "EURUSD"}});
  ASSERT_TRUE(
      wait_until([&] { return api().TickLast(u"EURUSD", u"real\\standard", tick) == MT_RET_OK && tick.bid != 1.1; }));
}

TEST_F(sim_control_interface, refuses_what_it_cannot_do) {
  // Unknown symbols, a bid above the ask, missing prices, unknown logins, negative amounts,
  // withdrawals beyond the balance, unknown commands and a command without "cmd".
  const nlohmann::json refused[] = {
      {{"cmd", "price"}, {"symbol", "NOSUCH"}, {"bid", 1.0}, {"ask", 1.1}},
      {{"cmd", "price"}, {"symbol", "EURUSD"}, {"bid", 1.2}, {"ask", 1.1}},
      {{"cmd", "price"}, {"symbol", "EURUSD"}},
      {{"cmd", "pause"}, {"symbol", "NOSUCH"}},
      {{"cmd", "deposit"}, {"login", 99999}, {"amount", 10}},
      {{"cmd", "deposit"}, {"login", 10001}, {"amount", -10}},
      {{"cmd", "withdraw"}, {"login", 10001}, {"amount", 1e9}},
      {{"cmd", "fly"}},
      {{"no", "cmd"}},
  };
  for (const auto& command : refused) {
    const auto reply = control().send(command);
    // Defaulting "ok" to true makes a reply that lacks it count as a failure.
    EXPECT_FALSE(reply.value("ok", true)) << command.dump();
    EXPECT_TRUE(reply.contains("error")) << command.dump();
  }
  // A withdrawal beyond the balance also carries the trade server's no-money code.
  EXPECT_EQ(control().send({{"cmd", "withdraw"}, {"login", 10001}, {"amount", 1e9}})["code"], MT_RET_REQUEST_NO_MONEY);
  EXPECT_TRUE(control().send({{"cmd", "ping"}})["ok"]);
}

TEST_F(sim_control_interface, deposits_and_withdrawals_are_balance_deals) {
  trade_recorder recorder(api());
  control().must({{"cmd", "deposit"}, {"login", 10001}, {"amount", 250.5}});
  control().must({{"cmd", "withdraw"}, {"login", 10001}, {"amount", 50}, {"comment", "fees"}});
  // 10000 + 250.5 - 50 = 10200.5.
  EXPECT_DOUBLE_EQ(account(10001)->Balance(), 10200.5);
  owned<IMTDealArray> deals(api().DealCreateArray());
  ASSERT_EQ(api().DealRequestPage(10001, 0, INT32_MAX, 0, 0, deals.get()), MT_RET_OK);
  // Each operation adds one balance deal, its profit signed by direction.
  ASSERT_EQ(deals->Total(), 2u);
  EXPECT_EQ(deals->Next(0)->Action(), MT_DEAL_BALANCE);
  EXPECT_DOUBLE_EQ(deals->Next(0)->Profit(), 250.5);
  EXPECT_DOUBLE_EQ(deals->Next(1)->Profit(), -50.0);
  EXPECT_EQ(narrow(deals->Next(1)->Comment()), "fees");
  // The recorder hears deals asynchronously, so the test waits for both before reading their
  // comments.
  ASSERT_TRUE(wait_until([&] { return recorder.lines().size() == 2; }));
  // A deposit without a comment is recorded as "deposit".
  EXPECT_THAT(recorder.deal_comments(), ::testing::ElementsAre("deposit", "fees"));
}

TEST_F(sim_control_interface, forces_connection_lost_and_established) {
  connection_recorder connection;
  ASSERT_EQ(api().Subscribe(&connection), MT_RET_OK);
  // Only the latest notice counts, since earlier notices can be in the list.
  const auto last_is = [&](const char* what) {
    const auto seen = connection.seen();
    return !seen.empty() && seen.back() == what;
  };
  control().must({{"cmd", "disconnect"}});
  ASSERT_TRUE(wait_until([&] { return last_is("disconnect"); }));
  owned<IMTUser> user(api().UserCreate());
  // While disconnected, requests fail with the connection error.
  EXPECT_EQ(api().UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION);
  control().must({{"cmd", "reconnect"}});
  ASSERT_TRUE(wait_until([&] { return last_is("connect"); }));
  const auto seen = connection.seen();
  ASSERT_GE(seen.size(), 2u);
  // The notice before the last must be the disconnect, so the two came in order.
  EXPECT_EQ(seen[seen.size() - 2], "disconnect");
  EXPECT_EQ(api().UserRequest(10001, user.get()), MT_RET_OK);
  ASSERT_EQ(api().Unsubscribe(&connection), MT_RET_OK);
}

TEST_F(sim_control_interface, stages_failed_late_and_lost_dealer_results) {
  // Only the next two dealer requests are rejected, and the third goes through.
  control().must({{"cmd", "fail"}, {"count", 2}, {"code", MT_RET_REQUEST_REJECT}});
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_REJECT);
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_REJECT);
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);
  owned<IMTPositionArray> positions(api().PositionCreateArray());
  ASSERT_EQ(api().PositionGetByLogin(10001, positions.get()), MT_RET_OK);
  EXPECT_EQ(positions->Total(), 1u);  // the failed ones did nothing

  // The next result must take at least 300 ms to arrive.
  control().must({{"cmd", "delay"}, {"ms", 300}});
  const auto begin = std::chrono::steady_clock::now();
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);
  EXPECT_GE(std::chrono::steady_clock::now() - begin, std::chrono::milliseconds(300));

  // A dropped request is taken (it has an id) but never answered.
  control().must({{"cmd", "drop"}});
  // The request is built by hand because dealer() would wait for an answer that never comes.
  // 10000000 units is 0.1 lots, as lots_to_units gives.
  owned<IMTRequest> request(api().RequestCreate());
  request->Login(10001);
  request->SourceLogin(sim_manager::manager_login);
  request->Action(MT_TA_DEALER_POS_EXECUTE);
  request->Symbol(u"EURUSD");
  request->VolumeExt(10000000);
  std::uint32_t dropped = 0;
  ASSERT_EQ(api().DealerSend(request.get(), nullptr, dropped), MT_RET_OK);
  EXPECT_NE(dropped, 0u);
  EXPECT_EQ(dealer().market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_REQUEST_DONE);
  ASSERT_EQ(api().PositionGetByLogin(10001, positions.get()), MT_RET_OK);
  // Three positions: the first done trade, the delayed one and the last. The dropped request added
  // none.
  EXPECT_EQ(positions->Total(), 3u);
}

}  // namespace
}  // namespace sim::testing
