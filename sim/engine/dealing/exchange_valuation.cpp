// What accounts and positions are worth at the prices of the moment: an
// account from its sums per symbol, converted into its currency a currency
// at a time, so reading it costs the same with 20 000 positions as with 20.

#include "engine/dealing/exchange.h"
#include "engine/dealing/margin.h"

#include <utility>
#include <vector>

namespace sim {

namespace {

// Amounts by currency; an account holds a handful of currencies at most.
// The names are the world's, which outlives a read.
class currency_sums {
 public:
  void add(const std::string& currency, double amount) {
    for (auto& [held, sum] : sums_) {
      if (*held == currency) {
        sum += amount;
        return;
      }
    }
    sums_.emplace_back(&currency, amount);
  }
  const std::vector<std::pair<const std::string*, double>>& items() const { return sums_; }

 private:
  std::vector<std::pair<const std::string*, double>> sums_;
};

}  // namespace

double exchange::to_account(double amount, const std::string& currency, const group_config& group) const {
  return converter_.convert(amount, currency, group.currency, state_.last_ticks);
}

double exchange::margin_to_account(double margin, const std::string& currency, const group_config& group) const {
  return margin * converter_.rate(currency, group.currency, conversion_side::ask, state_.last_ticks);
}

void exchange::count(const position_record& position, int sign) {
  const symbol_config* symbol = config_.find_symbol(position.symbol);
  const user_record* user = user_of(position.login);
  const std::uint32_t digits = user ? group_of(*user).currency_digits : group_config{}.currency_digits;
  books_.count(position, symbol, digits, sign);
}

std::optional<account_state> exchange::account(std::uint64_t login) const {
  const user_record* user = user_of(login);
  if (!user) return std::nullopt;
  const group_config& group = group_of(*user);
  const account_totals& totals = books_.account(login);
  currency_sums margins;
  currency_sums profits;
  // A symbol without a price keeps the profit its positions had when they
  // last changed, already in the account's currency.
  std::int64_t unpriced_units = 0;
  for (const auto& [name, sums] : totals.symbols) {
    const symbol_config* symbol = sums.symbol;
    if (!symbol) continue;
    margins.add(margin_currency(*symbol), exposure_margin(*symbol, sums, user->leverage));
    if (auto tick = state_.last_ticks.find(name); tick != state_.last_ticks.end()) {
      const double ask = tick->second.ask + ask_shift(*symbol, group);
      profits.add(symbol->currency_profit, exposure_profit(*symbol, sums, tick->second.bid, ask));
    } else {
      unpriced_units += sums.profit_units;
    }
  }
  const std::uint32_t digits = group.currency_digits;
  double margin = 0.0;
  for (const auto& [currency, amount] : margins.items()) margin += margin_to_account(amount, *currency, group);
  double profit = money_of_units(unpriced_units, digits);
  for (const auto& [currency, amount] : profits.items()) profit += to_account(amount, *currency, group);
  return account_state_of(*user, digits, margin, profit, money_of_units(totals.storage_units, digits));
}

void exchange::refresh_position(position_record& position) const {
  const user_record* user = user_of(position.login);
  const symbol_config* symbol = config_.find_symbol(position.symbol);
  if (!user || !symbol) return;
  const auto market = price(position.symbol, user->group);
  if (!market) return;
  const group_config& group = group_of(*user);
  position.price_current = position.action == MT_POSITION_BUY ? market->bid : market->ask;
  const double profit =
      profit_in_symbol_currency(*symbol, position.action, position.volume, position.price_open, position.price_current);
  position.profit = round_money(to_account(profit, symbol->currency_profit, group), group.currency_digits);
}

std::optional<position_record> exchange::position(ticket_t ticket) const {
  auto it = state_.positions.find(ticket);
  if (it == state_.positions.end()) return std::nullopt;
  position_record result = it->second;
  refresh_position(result);
  return result;
}

std::vector<position_record> exchange::open_positions(std::uint64_t login) const {
  std::vector<position_record> result;
  for (ticket_t ticket : books_.account(login).positions) {
    result.push_back(state_.positions.at(ticket));
    refresh_position(result.back());
  }
  return result;
}

std::vector<order_record> exchange::pending_orders(std::uint64_t login) const {
  std::vector<order_record> result;
  for (ticket_t ticket : books_.account(login).orders) result.push_back(state_.orders.at(ticket));
  return result;
}

}  // namespace sim
