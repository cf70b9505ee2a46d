/*
 * Computes the margin and floating profit of a position for each calculation mode, first in the
 * symbol's own currency and then converted to the account currency through the world's convert,
 * and builds an account's trading state from sums of those values. position_margin chooses the
 * source currency and applies margin_rate before converting. account_state_of rounds profit, swaps
 * and margin to the account digits first, so equity and free margin are derived from the rounded
 * parts.
 */
#include "engine/margin.h"

#include <cmath>

namespace sim {

namespace {

// Volume is counted in units, volume_units_per_lot of them to a lot.
double lots_of(std::uint64_t volume) { return static_cast<double>(volume) / volume_units_per_lot; }

}  // namespace

double margin_in_symbol_currency(const symbol_config& symbol, std::uint64_t volume, double price,
                                 std::uint32_t leverage) {
  const double lots = lots_of(volume);
  // A leverage of 0 counts as 1, so the leveraged modes never divide by zero; for example, 1 lot
  // of contract size 100000 at leverage 100 needs 1000.
  const double lever = leverage == 0 ? 1.0 : static_cast<double>(leverage);
  switch (symbol.calc_mode) {
    case MT_CALC_FOREX:
      return lots * symbol.contract_size / lever;
    case MT_CALC_FOREX_NO_LEVERAGE:
      return lots * symbol.contract_size;
    case MT_CALC_CFD:
      return lots * symbol.contract_size * price;
    case MT_CALC_CFDINDEX:
      return lots * symbol.contract_size * price * symbol.tick_value / symbol.tick_size;
    case MT_CALC_CFDLEVERAGE:
      return lots * symbol.contract_size * price / lever;
    case MT_CALC_FUTURES:
      return lots * symbol.margin_initial;
    // An unknown calculation mode asks no margin at all.
    default:
      return 0.0;
  }
}

double profit_in_symbol_currency(const symbol_config& symbol, std::uint32_t position_action, std::uint64_t volume,
                                 double open, double close) {
  // A positive move is a gain: a buy gains when the price rises, a sell when it falls; selling at
  // 1.1000 and closing at 1.0950 gives 0.0050, or 500 for 1 lot of contract size 100000.
  const double move = position_action == MT_POSITION_BUY ? close - open : open - close;
  const double lots = lots_of(volume);
  switch (symbol.calc_mode) {
    case MT_CALC_CFDINDEX:
    case MT_CALC_FUTURES:
      return move * lots * symbol.tick_value / symbol.tick_size;
    default:
      return move * lots * symbol.contract_size;
  }
}

double position_margin(const world& config, const symbol_config& symbol, const std::string& currency,
                       std::uint64_t volume, double price, std::uint32_t leverage) {
  // Index CFDs and futures are valued through tick value, which is in the profit currency, so
  // their margin is converted from there rather than from the margin currency.
  const bool priced_in_profit = symbol.calc_mode == MT_CALC_CFDINDEX || symbol.calc_mode == MT_CALC_FUTURES;
  const std::string& from = priced_in_profit ? symbol.currency_profit : symbol.currency_margin;
  return config.convert(margin_in_symbol_currency(symbol, volume, price, leverage) * symbol.margin_rate, from,
                        currency);
}

double position_profit(const world& config, const symbol_config& symbol, const std::string& currency,
                       std::uint32_t position_action, std::uint64_t volume, double open, double close) {
  return config.convert(profit_in_symbol_currency(symbol, position_action, volume, open, close), symbol.currency_profit,
                        currency);
}

double round_money(double amount, std::uint32_t digits) {
  const double scale = std::pow(10.0, static_cast<int>(digits));
  return std::round(amount * scale) / scale;
}

account_state account_state_of(const user_record& user, std::uint32_t digits, double margin, double profit,
                               double storage) {
  account_state state;
  state.login = user.login;
  state.balance = user.balance;
  state.credit = user.credit;
  state.profit = round_money(profit, digits);
  state.storage = round_money(storage, digits);
  state.margin = round_money(margin, digits);
  // Equity sums the already rounded parts and is rounded again, so it matches what the account
  // shows.
  state.equity = round_money(state.balance + state.credit + state.profit + state.storage, digits);
  state.margin_free = round_money(state.equity - state.margin, digits);
  // Margin level is a percentage, 0 when no margin is used: an equity of 1500 on a margin of 1000
  // gives 150.
  state.margin_level = state.margin > 0 ? state.equity / state.margin * 100.0 : 0.0;
  return state;
}

}  // namespace sim
