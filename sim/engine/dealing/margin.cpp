/*
 * Computes margin and profit of positions per calculation mode in a symbol's own currencies, and
 * folds an account's margin, floating profit and swaps into its trading state. Callers pass summed
 * lots and summed lots-times-price, and the money results are rounded to the account currency's
 * digits with money_scale.
 */
#include "engine/dealing/margin.h"

#include <cmath>
#include <iterator>

namespace sim {

double margin_of_lots(const symbol_config& symbol, double lots, double lots_price, std::uint32_t leverage) {
  // A leverage of 0 is taken as 1, so no mode divides by zero.
  const double lever = leverage == 0 ? 1.0 : static_cast<double>(leverage);
  const double size = symbol.contract_size;
  switch (symbol.calc_mode) {
    case MT_CALC_FOREX:
      // Example: 2 lots, contract size 100000, leverage 100, margin rate 1 give 2 * 100000 / 100 =
      // 2000.
      return lots * size / lever * symbol.margin_rate;
    case MT_CALC_FOREX_NO_LEVERAGE:
      return lots * size * symbol.margin_rate;
    case MT_CALC_CFD:
      return lots_price * size * symbol.margin_rate;
    case MT_CALC_CFDINDEX:
      return lots_price * size * symbol.tick_value / symbol.tick_size * symbol.margin_rate;
    case MT_CALC_CFDLEVERAGE:
      return lots_price * size / lever * symbol.margin_rate;
    case MT_CALC_FUTURES:
      return lots * symbol.margin_initial * symbol.margin_rate;
    default:
      // Any other calculation mode charges no margin.
      return 0.0;
  }
}

const std::string& margin_currency(const symbol_config& symbol) {
  const bool priced_in_profit = symbol.calc_mode == MT_CALC_CFDINDEX || symbol.calc_mode == MT_CALC_FUTURES;
  return priced_in_profit ? symbol.currency_profit : symbol.currency_margin;
}

double profit_per_lot_move(const symbol_config& symbol) {
  switch (symbol.calc_mode) {
    case MT_CALC_CFDINDEX:
    case MT_CALC_FUTURES:
      // Money per unit of price per lot; for example, tick value 5 and tick size 0.25 give 20.
      return symbol.tick_value / symbol.tick_size;
    default:
      return symbol.contract_size;
  }
}

double profit_in_symbol_currency(const symbol_config& symbol, std::uint32_t position_action, std::uint64_t volume,
                                 double open, double close) {
  // A buy gains when the close is above the open, a sell when it is below.
  const double move = position_action == MT_POSITION_BUY ? close - open : open - close;
  return move * lots_of(volume) * profit_per_lot_move(symbol);
}

double money_scale(std::uint32_t digits) {
  static constexpr double powers[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
  // Digits past the table's last (8) fall back to std::pow.
  return digits < std::size(powers) ? powers[digits] : std::pow(10.0, static_cast<int>(digits));
}

double round_money(double amount, std::uint32_t digits) {
  const double scale = money_scale(digits);
  // Example: 12.3456 at 2 digits scales to 1234.56, rounds to 1235, and gives 12.35.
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
  state.equity = round_money(state.balance + state.credit + state.profit + state.storage, digits);
  state.margin_free = round_money(state.equity - state.margin, digits);
  // Equity and free margin are built from the already rounded parts; the level is a percentage
  // left unrounded (equity 1500, margin 500 give 300) and is 0 when there is no margin.
  state.margin_level = state.margin > 0 ? state.equity / state.margin * 100.0 : 0.0;
  return state;
}

}  // namespace sim
