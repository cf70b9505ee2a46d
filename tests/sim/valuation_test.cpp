// Accounts valued at the prices of the moment through the engine itself:
// margin and profit converted at the live price of the pair and moving with
// it, a margin call brought by a conversion pair alone, and the account's
// sums kept through random trades, ticks and rollovers, compared with a
// valuation that walks every open position.

#include "engine/dealing/margin.h"
#include "engine_fixture.h"

#include <map>
#include <random>

namespace sim::testing {
namespace {

constexpr std::uint64_t alice = 10001;  // real\standard, USD, 1:100
constexpr std::uint64_t elena = 10005;  // real\euro, EUR, 1:30, EURUSD ask +5 points
constexpr std::uint64_t greta = 10007;  // real\euro, 5000 EUR, margin call at 120 %
constexpr std::uint64_t ines = 10009;   // demo\pro, USD, 1:500

class valuation : public engine_test {};

TEST_F(valuation, margin_and_profit_are_converted_at_the_live_price_and_move_with_it) {
  tick("EURUSD", 1.16736, 1.16746);
  tick("USDJPY", 150.000, 150.012);
  ASSERT_EQ(send(alice, "EURUSD", MT_OP_BUY, volume_of(1)).result_retcode, MT_RET_REQUEST_DONE);
  // 1000 euro of margin at the ask of EURUSD, not at the world's fixed 1.085.
  EXPECT_DOUBLE_EQ(account(alice).margin, 1167.46);
  ASSERT_EQ(send(elena, "USDJPY", MT_OP_BUY, volume_of(1)).result_retcode, MT_RET_REQUEST_DONE);
  // 100000/30 dollars of margin, in euro at 1/bid of EURUSD.
  EXPECT_DOUBLE_EQ(account(elena).margin, round_money(100000.0 / 30 / 1.16736, 2));

  tick("EURUSD", 1.17736, 1.17746);
  EXPECT_DOUBLE_EQ(account(alice).margin, 1177.46);
  EXPECT_DOUBLE_EQ(account(alice).profit, 990.0);  // (1.17736 - 1.16746) x 100000, already in dollars
  EXPECT_DOUBLE_EQ(account(elena).margin, round_money(100000.0 / 30 / 1.17736, 2));

  tick("USDJPY", 151.000, 151.012);
  // 98800 yen of profit, a gain: to dollars at 1/ask of USDJPY, to euro at 1/ask of EURUSD.
  EXPECT_DOUBLE_EQ(account(elena).profit, round_money(98800 / 151.012 / 1.17746, 2));
  tick("EURUSD", 1.08000, 1.08010);
  EXPECT_DOUBLE_EQ(account(elena).profit, round_money(98800 / 151.012 / 1.08010, 2));
  EXPECT_DOUBLE_EQ(account(elena).margin, round_money(100000.0 / 30 / 1.08000, 2));
  const auto positions = engine_.open_positions(elena);
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_DOUBLE_EQ(positions[0].price_current, 151.000);
  EXPECT_DOUBLE_EQ(positions[0].profit, account(elena).profit);

  // The realised profit is converted at the moment of the close.
  const trade_request closed = send(elena, "USDJPY", MT_OP_SELL, 0, positions[0].ticket);
  ASSERT_EQ(closed.result_retcode, MT_RET_REQUEST_DONE);
  EXPECT_DOUBLE_EQ(account(elena).balance, 10000 + round_money(98800 / 151.012 / 1.08010, 2));
  EXPECT_DOUBLE_EQ(account(elena).margin, 0.0);
}

TEST_F(valuation, a_price_of_the_conversion_pair_alone_brings_a_margin_call) {
  tick("EURUSD", 1.16736, 1.16746);
  tick("USDJPY", 150.000, 150.012);
  ASSERT_EQ(send(greta, "USDJPY", MT_OP_BUY, volume_of(1)).result_retcode, MT_RET_REQUEST_DONE);
  EXPECT_GT(account(greta).margin_level, 120.0);  // about 175 %
  EXPECT_FALSE(saw(event_kind::margin_call_enter, greta));

  // The dollar margin grows in euro as the euro falls; USDJPY does not move.
  tick("EURUSD", 0.70000, 0.70010);
  EXPECT_LT(account(greta).margin_level, 120.0);
  EXPECT_TRUE(saw(event_kind::margin_call_enter, greta));
  tick("EURUSD", 1.16736, 1.16746);
  EXPECT_TRUE(saw(event_kind::margin_call_leave, greta));
}

// What the account should be worth, from every open position on its own:
// each position's margin and profit in its symbol's currencies, summed per
// currency and converted as the account's valuation does.
account_state walked(const world& config, const exchange& engine, const trading_state& state,
                     const currency_converter& converter, std::uint64_t login) {
  const user_record& user = state.users.at(login);
  const group_config& group = *config.find_group(user.group);
  std::map<std::string, double> margins;
  std::map<std::string, double> profits;
  double storage = 0.0;
  for (const position_record& position : engine.open_positions(login)) {
    const symbol_config& symbol = *config.find_symbol(position.symbol);
    const double lots = lots_of(position.volume);
    margins[margin_currency(symbol)] += margin_of_lots(symbol, lots, lots * position.price_open, user.leverage);
    profits[symbol.currency_profit] += profit_in_symbol_currency(symbol, position.action, position.volume,
                                                                 position.price_open, position.price_current);
    storage += position.storage;
  }
  double margin = 0.0;
  for (const auto& [currency, amount] : margins)
    margin += amount * converter.rate(currency, group.currency, conversion_side::ask, state.last_ticks);
  double profit = 0.0;
  for (const auto& [currency, amount] : profits)
    profit += converter.convert(amount, currency, group.currency, state.last_ticks);
  return account_state_of(user, group.currency_digits, margin, profit, storage);
}

TEST_F(valuation, the_sums_match_a_walk_over_every_position_through_random_trades_ticks_and_rollovers) {
  const currency_converter converter(config_);
  const std::uint64_t accounts[] = {alice, elena, ines};
  for (std::uint64_t login : accounts) state_.users[login].balance = 1e9;
  std::map<std::string, double> mids;
  for (const symbol_config& symbol : config_.symbols) {
    if (!symbol.has_feed) continue;
    mids[symbol.name] = symbol.start_price;
    tick(symbol.name, symbol.start_price, symbol.start_price + symbol.spread * symbol.point);
  }
  std::mt19937_64 random(20261213);
  auto pick = [&](std::size_t count) { return std::uniform_int_distribution<std::size_t>(0, count - 1)(random); };
  auto chance = [&] { return std::uniform_real_distribution<double>(0, 1)(random); };
  std::size_t opened = 0;
  std::size_t closed = 0;
  for (int step = 0; step < 4000; ++step) {
    const std::uint64_t login = accounts[pick(3)];
    const double roll = chance();
    if (roll < 0.25) {
      auto it = std::next(mids.begin(), static_cast<std::ptrdiff_t>(pick(mids.size())));
      const symbol_config& symbol = *config_.find_symbol(it->first);
      it->second *= 1 + std::normal_distribution<double>(0, 0.002)(random);
      const double bid = std::round(it->second / symbol.point) * symbol.point;
      tick(symbol.name, bid, bid + symbol.spread * symbol.point);
    } else if (roll < 0.75) {
      auto it = std::next(mids.begin(), static_cast<std::ptrdiff_t>(pick(mids.size())));
      const symbol_config& symbol = *config_.find_symbol(it->first);
      const std::uint64_t volume = symbol.volume_step * (1 + pick(20));
      const trade_request done = send(login, symbol.name, chance() < 0.5 ? MT_OP_BUY : MT_OP_SELL, volume);
      opened += done.result_retcode == MT_RET_REQUEST_DONE;
    } else if (roll < 0.99) {
      const auto positions = engine_.open_positions(login);
      if (positions.empty()) continue;
      const position_record& position = positions[pick(positions.size())];
      const std::uint64_t step_volume = config_.find_symbol(position.symbol)->volume_step;
      const std::uint64_t volume = chance() < 0.5 ? 0 : step_volume * (1 + pick(position.volume / step_volume));
      const std::uint32_t type = position.action == MT_POSITION_BUY ? MT_OP_SELL : MT_OP_BUY;
      closed += send(login, position.symbol, type, volume, position.ticket).result_retcode == MT_RET_REQUEST_DONE;
    } else {
      engine_.rollover(wednesday_noon_msc, true);
    }
    for (std::uint64_t checked : accounts) {
      const account_state kept = account(checked);
      const account_state walk = walked(config_, engine_, state_, converter, checked);
      ASSERT_NEAR(kept.margin, walk.margin, 0.011) << "step " << step << ", account " << checked;
      ASSERT_NEAR(kept.profit, walk.profit, 0.011) << "step " << step << ", account " << checked;
      ASSERT_NEAR(kept.storage, walk.storage, 0.011) << "step " << step << ", account " << checked;
      ASSERT_NEAR(kept.equity, walk.equity, 0.021) << "step " << step << ", account " << checked;
    }
  }
  EXPECT_GT(opened, 1000u);
  EXPECT_GT(closed, 500u);
}

}  // namespace
}  // namespace sim::testing
