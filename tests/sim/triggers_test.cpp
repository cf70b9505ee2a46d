// The levels at which prices act: the sorted index finds what a tick
// reaches, and through the engine no stop loss, take profit or pending
// order that the market reached is left standing, whatever the group's
// spread on the ask.

#include "engine/dealing/triggers.h"
#include "engine/market/feed.h"
#include "engine_fixture.h"

#include <gmock/gmock.h>

#include <random>

namespace sim::testing {
namespace {

// The expected tickets are listed in ascending order, each ticket at most once.
struct reach_case {
  double bid;
  double ask;
  std::vector<ticket_t> reached;
};

// A falling level is reached when its side's price is at or below the level, a rising level when
// it is at or above it.
TEST(trigger_levels, a_price_reaches_the_levels_at_or_beyond_it_on_its_side) {
  trigger_levels levels;
  levels.add(1, quote_side::bid, reached_when::falling, 1.10000);  // a buy's stop loss
  levels.add(2, quote_side::bid, reached_when::rising, 1.10500);   // a buy's take profit
  levels.add(3, quote_side::ask, reached_when::rising, 1.10400);   // a sell's stop loss
  levels.add(4, quote_side::ask, reached_when::falling, 1.09900);  // a sell's take profit
  levels.add(5, quote_side::bid, reached_when::falling, 1.09000);  // both levels on one ticket
  levels.add(5, quote_side::bid, reached_when::rising, 1.10300);
  // For example, at 1.10300 / 1.10400 the bid meets ticket 5's rising 1.10300 and the ask meets
  // ticket 3's rising 1.10400, while ticket 1's falling 1.10000 stays untouched.
  const reach_case cases[] = {
      {1.10200, 1.10210, {}},     {1.10000, 1.10010, {1}},       {1.09880, 1.09900, {1, 4}},
      {1.10300, 1.10400, {3, 5}}, {1.10500, 1.10510, {2, 3, 5}}, {1.08000, 1.08010, {1, 4, 5}},
  };
  for (const reach_case& item : cases)
    EXPECT_EQ(levels.reached(item.bid, item.ask), item.reached) << item.bid << " / " << item.ask;
  // Removing a ticket drops all of its levels, so at 1.08000 only ticket 4 remains reached.
  levels.remove(5);
  levels.remove(1);
  EXPECT_EQ(levels.reached(1.08000, 1.08010), std::vector<ticket_t>{4});
}

TEST(trigger_levels, the_tolerance_widens_each_level_toward_the_price_that_reaches_it) {
  trigger_levels levels(0.000005);
  levels.add(1, quote_side::ask, reached_when::rising, 1.10010 - 0.00005);
  levels.add(2, quote_side::bid, reached_when::falling, 1.10000);
  // The ask 1.100046 is 0.000004 short of ticket 1's 1.10005, and the bid 1.100004 is 0.000004
  // above ticket 2's 1.10000; both fall within the 0.000005 tolerance.
  EXPECT_EQ(levels.reached(1.100004, 1.100046), (std::vector<ticket_t>{1, 2}));
  // Each price here is 0.000006 away from its level, beyond the tolerance, so nothing is reached.
  EXPECT_TRUE(levels.reached(1.100006, 1.100044).empty());
}

constexpr std::uint64_t alice = 10001;  // real\standard: the feed's ask
constexpr std::uint64_t elena = 10005;  // real\euro: EURUSD ask +5 points

class triggers : public engine_test {
 protected:
  // The price comes through the login's group, so elena's ask includes her group's extra spread.
  quote market(std::uint64_t login) { return *engine_.price("EURUSD", state_.users.at(login).group); }
};

TEST_F(triggers, nothing_the_market_reached_is_left_standing) {
  // The huge balances keep margin from ever refusing a trade.
  for (std::uint64_t login : {alice, elena}) state_.users[login].balance = 1e9;
  // The fixed seed makes every run take the same path, so a failing step can be reproduced.
  std::mt19937_64 random(7);
  // Draws a whole number of 0.00001 points.
  auto points = [&](int low, int high) { return std::uniform_int_distribution<int>(low, high)(random) * 0.00001; };
  double bid = 1.10000;
  tick("EURUSD", bid, bid + 0.00010);
  std::size_t placed = 0;
  for (int step = 0; step < 3000; ++step) {
    const std::uint64_t login = step % 2 ? alice : elena;
    const quote now = market(login);
    trade_request request;
    request.login = login;
    request.symbol = "EURUSD";
    request.volume = volume_of(0.01);
    const int kind = static_cast<int>(random() % 3);
    if (kind == 0) {  // a position with both stops
      const bool buy = random() % 2;
      request.action = MT_TA_DEALER_POS_EXECUTE;
      request.type = buy ? MT_OP_BUY : MT_OP_SELL;
      const double reference = buy ? now.bid : now.ask;
      // The stops start 11 to 200 points from the closing price, so none is reached at the moment
      // of opening.
      request.price_sl = round_price(reference + (buy ? -1 : 1) * points(11, 200), 5);
      request.price_tp = round_price(reference + (buy ? 1 : -1) * points(11, 200), 5);
    } else {  // a pending order of any of the four kinds
      request.action = MT_TA_DEALER_ORD_PENDING;
      request.type = MT_OP_BUY_LIMIT + static_cast<std::uint32_t>(random() % 4);
      // Buy limits and sell stops sit below the market; sell limits and buy stops sit above it.
      const bool below = request.type == MT_OP_BUY_LIMIT || request.type == MT_OP_SELL_STOP;
      const double reference = is_buy(request.type) ? now.ask : now.bid;
      request.price_order = round_price(reference + (below ? -1 : 1) * points(11, 200), 5);
    }
    const MTAPIRES code = execute(request).result_retcode;
    placed += code == MT_RET_REQUEST_DONE || code == MT_RET_REQUEST_PLACED;

    // The bid moves in a random walk of up to ±40 points, with the feed's spread fixed at 10
    // points.
    bid = round_price(bid + points(-40, 40), 5);
    tick("EURUSD", bid, bid + 0.00010);
    for (std::uint64_t checked : {alice, elena}) {
      const quote seen = market(checked);
      for (const position_record& position : engine_.open_positions(checked)) {
        const bool buy = position.action == MT_POSITION_BUY;
        // A buy closes at the bid and a sell at the ask, both as the account's group sees them.
        const double close = buy ? seen.bid : seen.ask;
        ASSERT_FALSE(position.price_sl > 0 && (buy ? close <= position.price_sl : close >= position.price_sl))
            << "step " << step;
        ASSERT_FALSE(position.price_tp > 0 && (buy ? close >= position.price_tp : close <= position.price_tp))
            << "step " << step;
      }
      for (const order_record& order : engine_.pending_orders(checked)) {
        const double fill = is_buy(order.type) ? seen.ask : seen.bid;
        const bool limit = order.type == MT_OP_BUY_LIMIT || order.type == MT_OP_SELL_LIMIT;
        const bool below = order.type == MT_OP_BUY_LIMIT || order.type == MT_OP_SELL_STOP;
        // Any pending order still standing must not yet have been reached at its fill side's
        // price.
        ASSERT_FALSE(below ? fill <= order.price_order : fill >= order.price_order)
            << "step " << step << (limit ? ", a limit" : ", a stop");
      }
    }
  }
  std::size_t closed_by_stops = 0;
  std::size_t filled = 0;
  for (const event& item : events_) {
    if (const auto* deal = std::get_if<deal_record>(&item.payload))
      closed_by_stops += deal->comment.rfind("[sl", 0) == 0 || deal->comment.rfind("[tp", 0) == 0;
    if (const auto* position = std::get_if<position_record>(&item.payload))
      filled += item.kind == event_kind::position_add && position->price_sl == 0;
  }
  // These floors make sure that stops and pending orders were actually triggered, rather than the
  // test passing idle.
  EXPECT_GT(placed, 2500u);
  EXPECT_GT(closed_by_stops, 300u);
  EXPECT_GT(filled, 300u);
}

}  // namespace
}  // namespace sim::testing
