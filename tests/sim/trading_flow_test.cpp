// What prices and trades set in motion: notification order, pending orders
// triggered by the market, stop loss, margin call and stop out, swaps.

#include "trading_fixture.h"

#include <map>
#include <set>

namespace sim::testing {
namespace {

constexpr std::uint64_t alice = 10001;  // real\standard, 10000 USD, commission 3.5 per lot

class sim_trading_flow : public trading_test {};

// Mirrors trade_recorder's line format so that expected lines compare equal to recorded ones.
std::string line(const char* what, std::uint64_t id) { return std::string(what) + " " + std::to_string(id); }

TEST_F(sim_trading_flow, a_market_buy_and_its_close_are_reported_in_server_order) {
  trade_recorder recorder(api());
  const trade_result bought = dealer().market(alice, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  // Notifications arrive asynchronously, so the test waits for all five before comparing their
  // order.
  ASSERT_TRUE(wait_until([&] { return recorder.lines().size() == 5; }));
  // The position line carries the opening order's ticket, because a position here shares the
  // ticket of the order that opened it.
  EXPECT_THAT(recorder.lines(),
              ::testing::ElementsAre(line("order_add", bought.order), line("order_update", bought.order),
                                     line("order_delete", bought.order), line("deal_add", bought.deal),
                                     line("position_add", bought.order)));
  // Clears the buy's lines so that only the close's five lines are counted next.
  recorder.clear();
  const trade_result closed = dealer().close(alice, bought.order, MT_OP_SELL);
  ASSERT_EQ(closed.code, MT_RET_REQUEST_DONE);
  ASSERT_TRUE(wait_until([&] { return recorder.lines().size() == 5; }));
  EXPECT_THAT(recorder.lines(),
              ::testing::ElementsAre(line("order_add", closed.order), line("order_update", closed.order),
                                     line("order_delete", closed.order), line("deal_add", closed.deal),
                                     line("position_delete", bought.order)));
}

TEST_F(sim_trading_flow, a_partial_close_keeps_the_rest_of_the_position) {
  trade_recorder recorder(api());
  const trade_result bought = dealer().market(alice, "EURUSD", MT_OP_BUY, 0.3);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  control().price("EURUSD", 1.10100, 1.10110);
  // Both requests are rejected: 0.4 lot is more than the 0.3 lot that is open, and 0.105 lot is
  // refused even though it is smaller.
  EXPECT_EQ(dealer().close(alice, bought.order, MT_OP_SELL, 0.4).code, MT_RET_REQUEST_INVALID_VOLUME);
  EXPECT_EQ(dealer().close(alice, bought.order, MT_OP_SELL, 0.105).code, MT_RET_REQUEST_INVALID_VOLUME);
  const trade_result part = dealer().close(alice, bought.order, MT_OP_SELL, 0.1);
  ASSERT_EQ(part.code, MT_RET_REQUEST_DONE);
  owned<IMTPosition> position(api().PositionCreate());
  ASSERT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_OK);
  // VolumeExt counts 100000000 units per lot, so the 0.2 lot left after closing 0.1 of 0.3 reads
  // 20000000.
  EXPECT_EQ(position->VolumeExt(), 20000000u);
  ASSERT_TRUE(wait_until([&] { return recorder.saw(line("position_update", bought.order)); }));
  EXPECT_FALSE(recorder.saw(line("position_delete", bought.order)));
  owned<IMTDealArray> deals(api().DealCreateArray());
  // With 1, 1 the returned page holds a single deal, the partial close, read at index 0.
  ASSERT_EQ(api().DealRequestPage(alice, 0, INT32_MAX, 1, 1, deals.get()), MT_RET_OK);
  EXPECT_EQ(deals->Next(0)->VolumeClosedExt(), 10000000u);
  // 0.1 lot is 10000 euro, opened at the ask 1.10010 and closed at the bid 1.10100: 0.0009 × 10000
  // = 9 USD.
  EXPECT_NEAR(deals->Next(0)->Profit(), (1.10100 - 1.10010) * 10000, 1e-6);
}

TEST_F(sim_trading_flow, a_buy_limit_fills_when_the_price_reaches_it) {
  trade_recorder recorder(api());
  const trade_result placed = dealer().send({alice, MT_TA_DEALER_ORD_PENDING, MT_OP_BUY_LIMIT, "EURUSD", 0.2, 1.09500});
  // A pending order is answered with PLACED rather than DONE, because nothing has been filled yet.
  ASSERT_EQ(placed.code, MT_RET_REQUEST_PLACED);
  control().price("EURUSD", 1.09600, 1.09610);  // not yet
  owned<IMTOrder> order(api().OrderCreate());
  ASSERT_EQ(api().OrderGet(placed.order, order.get()), MT_RET_OK);
  EXPECT_EQ(order->State(), MT_ORDER_STATE_PLACED);

  // The ask 1.09490 is now at or below the limit of 1.09500, so the order is filled at that ask
  // rather than at its own limit price.
  control().price("EURUSD", 1.09480, 1.09490);
  // Once filled, the order no longer exists as an order, and the position keeps its ticket.
  EXPECT_EQ(api().OrderGet(placed.order, order.get()), MT_RET_ERR_NOTFOUND);
  owned<IMTPosition> position(api().PositionCreate());
  ASSERT_EQ(api().PositionGetByTicket(placed.order, position.get()), MT_RET_OK);
  EXPECT_DOUBLE_EQ(position->PriceOpen(), 1.09490);
  EXPECT_EQ(position->VolumeExt(), 20000000u);
  ASSERT_TRUE(wait_until([&] { return recorder.saw(line("position_add", placed.order)); }));
  EXPECT_TRUE(recorder.saw(line("order_delete", placed.order)));
}

TEST_F(sim_trading_flow, a_stop_loss_closes_the_position) {
  // Buy 0.1 lot with a stop loss at 1.09800 and a take profit at 1.10500.
  const trade_result bought = dealer().market(alice, "EURUSD", MT_OP_BUY, 0.1, 1.09800, 1.10500);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  control().price("EURUSD", 1.09850, 1.09860);
  owned<IMTPosition> position(api().PositionCreate());
  ASSERT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_OK);
  // The floating profit at the bid 1.09850 is (1.09850 − 1.10010) × 10000 = −16.00, rounded to
  // cents.
  EXPECT_DOUBLE_EQ(position->Profit(), std::round((1.09850 - 1.10010) * 10000 * 100) / 100);

  // The bid 1.09790 falls through the stop loss of 1.09800, and the close happens at that bid, not
  // at the stop level.
  control().price("EURUSD", 1.09790, 1.09800);
  EXPECT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_ERR_NOTFOUND);
  owned<IMTDealArray> deals(api().DealCreateArray());
  ASSERT_EQ(api().DealRequestPage(alice, 0, INT32_MAX, 0, 0, deals.get()), MT_RET_OK);
  // With 0, 0 the page holds both deals: the opening deal at index 0 and the exit at index 1.
  ASSERT_EQ(deals->Total(), 2u);
  const IMTDeal* exit = deals->Next(1);
  EXPECT_EQ(narrow(exit->Comment()), "[sl 1.09800]");
  EXPECT_DOUBLE_EQ(exit->Price(), 1.09790);
  EXPECT_NEAR(exit->Profit(), (1.09790 - 1.10010) * 10000, 1e-6);
  // The commission is 3.5 per lot on each side, so 0.1 lot charged on entry and exit costs 0.35 +
  // 0.35 = 0.7.
  EXPECT_NEAR(account(alice)->Balance(), 10000 + exit->Profit() - 0.7, 1e-6);
}

// One account alone in a group without commission: 1000 USD at 1:100,
// margin call at 100 %, stop out at 50 %.
constexpr const char* margin_world = R"("groups": {"test\\margin": {"currency": "USD", "leverage": 100,
  "margin_call": 100, "stop_out": 50}}, "accounts": {"20001": {"group": "test\\margin", "balance": 1000}})";

TEST_F(sim_trading_flow, margin_call_comes_and_goes_then_stop_out_closes_the_worst_position) {
  // The recorder is created after the restart, so it subscribes to the world that margin_world
  // configures.
  start_market(margin_world);
  trade_recorder recorder(api());
  // Two buys of 0.25 lot at 1.10010: margin 2 x 250 euro, converted at the
  // live ask of EURUSD (1.10010) and moving with it.
  const trade_result first = dealer().market(20001, "EURUSD", MT_OP_BUY, 0.25);
  const trade_result second = dealer().market(20001, "EURUSD", MT_OP_BUY, 0.25);
  ASSERT_EQ(first.code, MT_RET_REQUEST_DONE);
  ASSERT_EQ(second.code, MT_RET_REQUEST_DONE);
  // Each 0.25 lot needs 25000 / 100 = 250 euro of margin. The two buys need 500 euro, which at the
  // ask 1.10010 is 550.05 USD.
  EXPECT_DOUBLE_EQ(account(20001)->Margin(), 550.05);

  // The equity is 1000 + 50000 × (1.09000 − 1.10010) = 495, and the margin is 500 × 1.09010 =
  // 545.05, a level under the 100 % margin call.
  control().price("EURUSD", 1.09000, 1.09010);  // equity 495, margin 545.05: 91 %
  ASSERT_TRUE(wait_until([&] { return recorder.saw("margin_call_enter 20001"); }));
  EXPECT_DOUBLE_EQ(account(20001)->Margin(), 545.05);
  EXPECT_NEAR(account(20001)->MarginLevel(), 495.0 / 545.05 * 100, 0.01);
  // Back at the start price, the margin is 550.05 and the level about 181 %, above the margin
  // call.
  control().price("EURUSD", 1.10000, 1.10010);  // equity 995
  ASSERT_TRUE(wait_until([&] { return recorder.saw("margin_call_leave 20001"); }));

  // The equity is 1000 − 50000 × 0.0151 = 245. After one 0.25 lot close the equity is still 245,
  // but the margin halves to about 271, which gives about 90 %.
  control().price("EURUSD", 1.08500, 1.08510);  // equity 245, margin 542.55: 45 %, one close restores it
  ASSERT_TRUE(wait_until([&] { return recorder.saw("stop_out_leave 20001"); }));
  const auto lines = recorder.lines();
  // Gives the index of a line, or lines.size() when the line is absent, so a missing line sorts
  // after every present one.
  const auto at = [&](const std::string& what) { return std::find(lines.begin(), lines.end(), what) - lines.begin(); };
  EXPECT_LT(at("margin_call_enter 20001"), at("margin_call_leave 20001"));
  // Both positions carry the same loss, and the test expects the one opened first to be closed
  // between stop_out_enter and stop_out_leave.
  EXPECT_LT(at("stop_out_enter 20001"), at(line("position_delete", first.order)));
  EXPECT_LT(at(line("position_delete", first.order)), at("stop_out_leave 20001"));
  owned<IMTPositionArray> positions(api().PositionCreateArray());
  ASSERT_EQ(api().PositionGetByLogin(20001, positions.get()), MT_RET_OK);
  ASSERT_EQ(positions->Total(), 1u);
  EXPECT_EQ(positions->Next(0)->Position(), second.order);
  // The stop out's closing deal is told apart by its comment prefix "[so ".
  EXPECT_THAT(recorder.deal_comments(), ::testing::Contains(::testing::StartsWith("[so ")));
  EXPECT_GT(account(20001)->MarginLevel(), 50.0);
  // Only the first position is realised, at the bid 1.08500: 25000 × 0.0151 = 377.5 lost, with no
  // commission in this group.
  EXPECT_NEAR(account(20001)->Balance(), 1000 - 0.25 * 100000 * (1.10010 - 1.08500), 1e-6);
}

TEST_F(sim_trading_flow, a_stop_out_closes_the_most_losing_positions_first_until_the_level_is_back) {
  start_market(margin_world);
  // 0.5 lot in four buys at 1.10010; at 1.08300 the equity is 145 against a
  // margin of 541.55 (27 %). Closing 0.20 lot leaves 45 %, then closing
  // 0.15 lot 89 %: the two largest losses go, the two smallest stay.
  std::map<std::uint64_t, double> lots;
  // Maps each ticket to its volume, so the survivors can be identified after the stop out.
  for (const double volume : {0.05, 0.20, 0.10, 0.15}) {
    const trade_result bought = dealer().market(20001, "EURUSD", MT_OP_BUY, volume);
    ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
    lots[bought.order] = volume;
  }
  // The recorder is created after the four buys, so it only sees what the price move causes.
  trade_recorder recorder(api());
  control().price("EURUSD", 1.08300, 1.08310);
  ASSERT_TRUE(wait_until([&] { return recorder.saw("stop_out_leave 20001"); }));

  owned<IMTPositionArray> positions(api().PositionCreateArray());
  ASSERT_EQ(api().PositionGetByLogin(20001, positions.get()), MT_RET_OK);
  std::multiset<double> left;
  // lots.at throws if any remaining position is not one of the four buys.
  for (std::uint32_t i = 0; i < positions->Total(); ++i) left.insert(lots.at(positions->Next(i)->Position()));
  // A multiset is used because the order in which positions are returned does not matter.
  EXPECT_EQ(left, (std::multiset<double>{0.05, 0.10}));
  EXPECT_GT(account(20001)->MarginLevel(), 50.0);
}

TEST_F(sim_trading_flow, swaps_are_charged_at_rollover) {
  start_market(R"("symbols": {"EURUSD": {"swap_rates": [1, 1, 1, 1, 1, 1, 1]}})");
  const trade_result bought = dealer().market(alice, "EURUSD", MT_OP_BUY, 1.0);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  // Charges one rollover straight away instead of waiting for a scheduled one.
  control().must({{"cmd", "rollover"}});
  owned<IMTPosition> position(api().PositionCreate());
  ASSERT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_OK);
  // -7.2 points of 0.00001 on 100000 euro: -7.2 USD a lot and day.
  const double storage = position->Storage();
  EXPECT_DOUBLE_EQ(storage, -7.2);
  EXPECT_NEAR(account(alice)->Storage(), storage, 1e-9);
  const trade_result closed = dealer().close(alice, bought.order, MT_OP_SELL);
  ASSERT_EQ(closed.code, MT_RET_REQUEST_DONE);
  owned<IMTDealArray> deals(api().DealCreateArray());
  ASSERT_EQ(api().DealRequestPage(alice, 0, INT32_MAX, 1, 1, deals.get()), MT_RET_OK);
  // Swap charged while the position was open is carried onto the closing deal.
  EXPECT_DOUBLE_EQ(deals->Next(0)->Storage(), storage);
}

TEST_F(sim_trading_flow, swaps_follow_the_configured_period) {
  // A 100 ms swap period charges swap repeatedly within the test's run instead of once a day.
  start_market(R"("swap_period_ms": 100, "symbols": {"BTCUSD": {"swap_long": -2000}})");
  const trade_result bought = dealer().market(alice, "BTCUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  owned<IMTPosition> position(api().PositionCreate());
  // BTCUSD charges every day of the week: -2000 points of 0.01 on 0.1 lot is -2 USD a day.
  ASSERT_TRUE(wait_until([&] {
    // Reaching −4 means that at least two −2 charges have been applied.
    return api().PositionGetByTicket(bought.order, position.get()) == MT_RET_OK && position->Storage() <= -4.0;
  }));
}

}  // namespace
}  // namespace sim::testing
