// Market execution: a buy opens a position at the ask, a close by position
// ticket books the realised profit; history pages honour offset and limit.

#include "dealer_client.h"

#include <gmock/gmock.h>

namespace sim::testing {
namespace {

// Every trade in this file is for this login, so the balance checks below start from its 10000.
constexpr std::uint64_t alice = 10001;  // real\standard, USD, 10000

class sim_market : public sim_test {
 protected:
  // Each test begins with the simulator started by start().
  void SetUp() override { start(); }
};

TEST_F(sim_market, a_buy_opens_a_position_and_a_close_books_its_profit) {
  dealer_client dealer(api());
  // The tick is awaited so that a live ask exists; the fill may come at a slightly moved price,
  // hence the 0.01 bound on the next lines.
  const MTTickShort before = wait_tick(api(), u"EURUSD", u"real\\standard");
  const trade_result bought = dealer.market(alice, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(bought.code, MT_RET_REQUEST_DONE);
  EXPECT_EQ(bought.source_login, sim_manager::manager_login);
  EXPECT_NEAR(bought.price, before.ask, 0.01);

  owned<IMTPosition> position(api().PositionCreate());
  ASSERT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_OK);  // ticket of the opening order
  EXPECT_EQ(position->Login(), alice);
  EXPECT_EQ(position->Action(), MT_POSITION_BUY);
  // 0.1 lot in 1/100000000 lot is 0.1 × 100000000 = 10000000.
  EXPECT_EQ(position->VolumeExt(), 10000000u);
  EXPECT_DOUBLE_EQ(position->PriceOpen(), bought.price);

  owned<IMTAccount> account(api().UserCreateAccount());
  ASSERT_EQ(api().UserAccountRequest(alice, account.get()), MT_RET_OK);
  // Traced: 0.1 lot × 100000 = 10000 euro, divided by 100 gives 100 euro, and times the ask gives
  // the margin in the account's USD.
  EXPECT_NEAR(account->Margin(), 0.1 * 100000 / 100 * before.ask, 0.5);  // 100 euro at about the live ask
  // 0.1 lot × 3.5 = 0.35, taken off the balance when the position opens.
  EXPECT_DOUBLE_EQ(account->Balance(), 10000.0 - 0.35);                  // commission 3.5 per lot
  // The 0.011 bound allows for rounding of each figure to cents.
  EXPECT_NEAR(account->Equity(), account->Balance() + account->Profit(), 0.011);

  // The position is closed by its ticket, which is the opening order's ticket, with a sell as the
  // opposite side of the buy.
  const trade_result closed = dealer.close(alice, bought.order, MT_OP_SELL);
  ASSERT_EQ(closed.code, MT_RET_REQUEST_DONE);
  EXPECT_NE(closed.order, bought.order);
  EXPECT_EQ(api().PositionGetByTicket(bought.order, position.get()), MT_RET_ERR_NOTFOUND);

  owned<IMTDealArray> deals(api().DealCreateArray());
  // Offset 0 and limit 0 return every deal in the range, as the next test shows with its five.
  ASSERT_EQ(api().DealRequestPage(alice, 0, INT64_MAX / 1000, 0, 0, deals.get()), MT_RET_OK);
  ASSERT_EQ(deals->Total(), 2u);
  const IMTDeal* entry = deals->Next(0);
  const IMTDeal* exit = deals->Next(1);
  EXPECT_EQ(entry->Entry(), MT_DEAL_ENTRY_IN);
  EXPECT_EQ(exit->Entry(), MT_DEAL_ENTRY_OUT);
  EXPECT_EQ(exit->Action(), MT_DEAL_SELL);
  EXPECT_EQ(exit->PositionID(), bought.order);
  EXPECT_EQ(exit->VolumeClosedExt(), 10000000u);
  // 0.1 lot is 10000 units, so the profit is the price difference × 10000 in USD.
  EXPECT_NEAR(exit->Profit(), (exit->Price() - entry->Price()) * 10000, 0.011);
  ASSERT_EQ(api().UserAccountRequest(alice, account.get()), MT_RET_OK);
  // The commissions are added as they are stored, so a charge is negative here; the result is the
  // 10000 start plus both commissions plus the profit.
  EXPECT_NEAR(account->Balance(), 10000.0 + entry->Commission() + exit->Commission() + exit->Profit(), 1e-6);
  EXPECT_DOUBLE_EQ(account->Margin(), 0.0);

  owned<IMTOrderArray> orders(api().OrderCreateArray());
  // The opening order and the closing order, both in history as filled.
  ASSERT_EQ(api().HistoryRequestPage(alice, 0, INT64_MAX / 1000, 0, 0, orders.get()), MT_RET_OK);
  ASSERT_EQ(orders->Total(), 2u);
  EXPECT_EQ(orders->Next(0)->State(), MT_ORDER_STATE_FILLED);
  // The closing order points at the position it closed, whose id is the opening ticket.
  EXPECT_EQ(orders->Next(1)->PositionID(), bought.order);
}

TEST_F(sim_market, history_pages_honour_time_offset_and_limit) {
  dealer_client dealer(api());
  wait_tick(api(), u"EURUSD", u"real\\standard");
  // Taken in seconds before the five buys, so all of them fall inside from to from + 3600.
  const std::int64_t from =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  for (int i = 0; i < 5; ++i) ASSERT_EQ(dealer.market(alice, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);
  const std::int64_t to = from + 3600;

  owned<IMTDealArray> deals(api().DealCreateArray());
  ASSERT_EQ(api().DealRequestPage(alice, from, to, 0, 0, deals.get()), MT_RET_OK);
  ASSERT_EQ(deals->Total(), 5u);
  std::vector<std::uint64_t> all;
  for (std::uint32_t i = 0; i < deals->Total(); ++i) all.push_back(deals->Next(i)->Deal());

  // Offset 1, limit 2: the second and third entries of the full list.
  ASSERT_EQ(api().DealRequestPage(alice, from, to, 1, 2, deals.get()), MT_RET_OK);
  ASSERT_EQ(deals->Total(), 2u);
  EXPECT_EQ(deals->Next(0)->Deal(), all[1]);
  EXPECT_EQ(deals->Next(1)->Deal(), all[2]);

  // From offset 4 only the fifth deal is left, however large the limit; offset 5 is past the end,
  // answers NOT_FOUND and leaves the array empty.
  ASSERT_EQ(api().DealRequestPage(alice, from, to, 4, 10, deals.get()), MT_RET_OK);
  EXPECT_EQ(deals->Total(), 1u);
  EXPECT_EQ(api().DealRequestPage(alice, from, to, 5, 10, deals.get()), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(deals->Total(), 0u);
  // A window wholly before the trades, and a login that made none, both find nothing.
  EXPECT_EQ(api().DealRequestPage(alice, from - 7200, from - 3600, 0, 10, deals.get()), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(api().DealRequestPage(10002, from, to, 0, 10, deals.get()), MT_RET_ERR_NOTFOUND);

  owned<IMTOrderArray> orders(api().OrderCreateArray());
  ASSERT_EQ(api().HistoryRequestPage(alice, from, to, 0, 0, orders.get()), MT_RET_OK);
  ASSERT_EQ(orders->Total(), 5u);
  const std::uint64_t fourth = orders->Next(3)->Order();
  // Offset 3, limit 1 returns the fourth order alone.
  ASSERT_EQ(api().HistoryRequestPage(alice, from, to, 3, 1, orders.get()), MT_RET_OK);
  ASSERT_EQ(orders->Total(), 1u);
  EXPECT_EQ(orders->Next(0)->Order(), fourth);
  EXPECT_EQ(api().HistoryRequestPage(alice, from, to, 5, 1, orders.get()), MT_RET_ERR_NOTFOUND);

  owned<IMTPositionArray> positions(api().PositionCreateArray());
  ASSERT_EQ(api().PositionGetByLogin(alice, positions.get()), MT_RET_OK);
  // Each buy stays its own position rather than adding to one.
  EXPECT_EQ(positions->Total(), 5u);
}

}  // namespace
}  // namespace sim::testing
