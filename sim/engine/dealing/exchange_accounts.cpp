// Money that moves without a trade: swaps at rollover and balance
// operations.

#include "engine/dealing/exchange.h"
#include "engine/dealing/margin.h"

#include <set>

namespace sim {

// Charges swaps at most once per swap_period_ms unless force is set. The first call only records
// the time, so without force it returns at once.
void exchange::rollover(std::int64_t now, bool force) {
  if (state_.last_rollover_msc == 0) state_.last_rollover_msc = now;
  if (!force && now - state_.last_rollover_msc < config_.swap_period_ms) return;
  state_.last_rollover_msc = now;
  const std::int64_t days = now / 1000 / 86400;
  // Days since the epoch are shifted so that Sunday is index 0 in swap_rates. For example, day 0
  // gives 4 (Thursday) and day 3 gives 0 (Sunday).
  const auto weekday = static_cast<std::size_t>((days + 4) % 7);  // 1970-01-01 was a Thursday
  // Accounts are collected in a set so that each one's margin is checked only once, after every
  // swap is charged.
  std::set<std::uint64_t> logins;
  for (auto& [ticket, position] : state_.positions) {
    const symbol_config* symbol = config_.find_symbol(position.symbol);
    const user_record* user = user_of(position.login);
    if (!symbol || !user || symbol->swap_mode == MT_SWAP_DISABLED) continue;
    const bool buy = position.action == MT_POSITION_BUY;
    // For example, a swap_long of 2.5 on a day rated 3 gives 7.5 points. Negative points become a
    // charge.
    const double points = (buy ? symbol->swap_long : symbol->swap_short) * symbol->swap_rates[weekday];
    if (points == 0.0) continue;
    const group_config& group = group_of(*user);
    // The booking is withdrawn before storage changes and redone after refresh_position, so it
    // reflects the new storage.
    unbook(position);
    // A swap in points is worth what a buy earns when the price rises by that much.
    const double amount =
        to_account(profit_in_symbol_currency(*symbol, MT_POSITION_BUY, position.volume, 0.0, points * symbol->point),
                   symbol->currency_profit, group);
    position.storage = round_money(position.storage + amount, group.currency_digits);
    position.time_update_msc = now;
    refresh_position(position);
    book(position);
    emit(event_kind::position_update, position);
    logins.insert(position.login);
  }
  // Margin is watched only after the loop, because a stop out closes positions and so erases
  // entries from state_.positions.
  for (std::uint64_t login : logins) watch_margin(login, now);
}

MTAPIRES exchange::balance_operation(std::uint64_t login, double amount, const std::string& comment, std::int64_t now) {
  const user_record* user = user_of(login);
  if (!user) return MT_RET_ERR_NOTFOUND;
  const group_config& group = group_of(*user);
  // Amounts are rounded first, so an amount that rounds to zero at the group's currency digits is
  // rejected as ERR_PARAMS.
  amount = round_money(amount, group.currency_digits);
  if (amount == 0.0) return MT_RET_ERR_PARAMS;
  // A withdrawal must be covered by free margin. With 100 free, an amount of -150 gives NO_MONEY.
  if (amount < 0 && account(login)->margin_free + amount < 0) return MT_RET_REQUEST_NO_MONEY;
  deal_record deal;
  deal.ticket = state_.next_deal++;
  deal.login = login;
  deal.action = MT_DEAL_BALANCE;
  deal.entry = MT_DEAL_ENTRY_IN;
  deal.time_msc = now;
  deal.profit = amount;
  deal.comment = comment;
  // book_deal adds the profit to the balance and emits deal_add.
  book_deal(deal);
  watch_margin(login, now);
  return MT_RET_OK;
}

}  // namespace sim
