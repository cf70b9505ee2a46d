// What prices move: positions' current profit, pending orders that the
// market reaches, stop loss and take profit, margin calls and stop outs.

#include "engine/dealing/exchange.h"
#include "engine/dealing/margin.h"

#include <algorithm>
#include <cstdio>
#include <set>

namespace sim {

namespace {

// Buy orders are judged on ask and sell orders on bid. Limits fire once the market reaches their
// price, stops once it passes through. For example, a buy limit at 1.1000 fires at an ask of
// 1.0998.
bool triggered(const order_record& order, const quote& market) {
  switch (order.type) {
    case MT_OP_BUY_LIMIT:
      return market.ask <= order.price_order;
    case MT_OP_SELL_LIMIT:
      return market.bid >= order.price_order;
    case MT_OP_BUY_STOP:
      return market.ask >= order.price_order;
    case MT_OP_SELL_STOP:
      return market.bid <= order.price_order;
    default:
      return false;
  }
}

// For example, "sl" with 1.2345 and 5 digits gives "[sl 1.23450]".
std::string level_comment(const char* kind, double value, int digits) {
  char text[64];
  std::snprintf(text, sizeof text, "[%s %.*f]", kind, digits, value);
  return text;
}

// Requiring margin > 0 means an account with no margin in use is never in stop out or margin call,
// whatever its level.
bool in_stop_out(const account_state& state, const group_config& group) {
  return state.margin > 0 && state.margin_level <= group.stop_out;
}

bool in_margin_call(const account_state& state, const group_config& group) {
  return state.margin > 0 && state.margin_level <= group.margin_call;
}

// Whether a price of ticked can move the worth, in an account's currency,
// of positions in held: its margin or profit currency is not the account's,
// and ticked quotes that currency or the account's (directly or as a leg
// through US dollars).
bool converted_through(const symbol_config& ticked, const symbol_config& held, const std::string& account_currency) {
  // For example, take an account in USD holding a symbol that profits in JPY. A tick on a symbol
  // quoting USD against JPY moves it, since JPY is quoted and is not the account's currency.
  if (ticked.currency_base == ticked.currency_profit) return false;
  auto quoted = [&](const std::string& currency) {
    return currency == ticked.currency_base || currency == ticked.currency_profit;
  };
  auto moves = [&](const std::string& currency) {
    return currency != account_currency && (quoted(currency) || quoted(account_currency));
  };
  return moves(margin_currency(held)) || moves(held.currency_profit);
}

}  // namespace

// Only the ask is widened. For example, a spread_diff of 3 with a point of 0.00001 adds 0.00003.
double exchange::ask_shift(const symbol_config& symbol, const group_config& group) const {
  auto change = group.overrides.find(symbol.name);
  return change == group.overrides.end() ? 0.0 : change->second.spread_diff * symbol.point;
}

// Gives nothing until the symbol has a tick and a configuration. An unknown group gets the raw
// tick.
std::optional<quote> exchange::price(const std::string& symbol, const std::string& group) const {
  auto tick = state_.last_ticks.find(symbol);
  const symbol_config* config = config_.find_symbol(symbol);
  if (tick == state_.last_ticks.end() || !config) return std::nullopt;
  const group_config* settings = config_.find_group(group);
  const double shift = settings ? ask_shift(*config, *settings) : 0.0;
  return quote{tick->second.bid, tick->second.ask + shift, tick->second.time_msc};
}

// An unknown symbol gets an empty grid, and an unknown user gets no ask shift.
exchange::price_grid exchange::grid_of(std::uint64_t login, const std::string& symbol) const {
  const symbol_config* config = config_.find_symbol(symbol);
  const user_record* user = user_of(login);
  if (!config) return {};
  return {config->point, user ? ask_shift(*config, group_of(*user)) : 0.0};
}

// The books receive the account's point and ask shift with each record, so levels are indexed
// against that account's quote.
void exchange::index_position(const position_record& position) {
  const price_grid grid = grid_of(position.login, position.symbol);
  books_.add_position(position, grid.point, grid.ask_shift);
}

void exchange::index_stops(const position_record& position) {
  const price_grid grid = grid_of(position.login, position.symbol);
  books_.update_stops(position, grid.point, grid.ask_shift);
}

void exchange::index_order(const order_record& order) {
  const price_grid grid = grid_of(order.login, order.symbol);
  books_.add_order(order, grid.point, grid.ask_shift);
}

// Takes every holder of the ticked symbol, plus holders of other symbols whose valuation converts
// through it. If the ticked symbol is unconfigured, only direct holders count.
std::set<std::uint64_t> exchange::accounts_moved_by(const std::string& symbol) const {
  std::set<std::uint64_t> result;
  const symbol_config* ticked = config_.find_symbol(symbol);
  for (const auto& [name, holders] : books_.holders()) {
    const symbol_config* held = config_.find_symbol(name);
    for (const auto& [login, positions] : holders) {
      if (name == symbol) {
        result.insert(login);
        continue;
      }
      const user_record* user = user_of(login);
      if (ticked && held && user && converted_through(*ticked, *held, group_of(*user).currency)) result.insert(login);
    }
  }
  return result;
}

void exchange::on_tick(const tick_record& tick) {
  // Taken before the price acts: an account whose last position a stop
  // closes is still watched, so it leaves a margin call it was in.
  const std::set<std::uint64_t> moved = accounts_moved_by(tick.symbol);
  // The tick is stored before the triggers run, so price() values them at the new quote.
  state_.last_ticks[tick.symbol] = tick;
  trigger_orders(tick);
  trigger_stops(tick);
  // Margin is watched last, after every order fill and stop close on this tick.
  for (std::uint64_t login : moved) watch_margin(login, tick.time_msc);
}

void exchange::trigger_orders(const tick_record& tick) {
  const std::string& symbol = tick.symbol;
  const std::int64_t now = tick.time_msc;
  std::vector<ticket_t> due;
  // The books give candidates, which triggered() confirms against the account's own quote with its
  // ask shift. Fills wait for a second pass because they erase from state_.orders.
  for (ticket_t ticket : books_.orders_reached(tick)) {
    const order_record& order = state_.orders.at(ticket);
    const user_record* user = user_of(order.login);
    const auto market = user ? price(symbol, user->group) : std::nullopt;
    if (market && triggered(order, *market)) due.push_back(ticket);
  }
  for (ticket_t ticket : due) {
    // Copied by value, since the map entry is erased below before open_position uses it.
    const order_record order = state_.orders.at(ticket);
    const user_record* user = user_of(order.login);
    const symbol_config* config = config_.find_symbol(symbol);
    const auto market = price(symbol, user->group);
    const bool buy = is_buy(order.type);
    const double fill_price = buy ? market->ask : market->bid;
    // An order whose margin is no longer covered when it triggers is rejected, not left pending.
    if (check_margin(*user, *config, order.volume_initial, fill_price) != MT_RET_OK) {
      cancel_order(ticket, MT_ORDER_STATE_REJECTED, now);
      continue;
    }
    books_.remove_order(order);
    state_.orders.erase(ticket);
    open_position(order, *config, fill_price, now);
  }
}

void exchange::trigger_stops(const tick_record& tick) {
  const std::string& symbol = tick.symbol;
  struct due_close {
    ticket_t ticket;
    double price;
    std::string comment;
  };
  std::vector<due_close> due;
  // The stop loss is tested first, so when both levels are crossed the close is labelled "sl". For
  // example, a buy with its stop at 1.1000 closes at a bid of 1.0995.
  for (ticket_t ticket : books_.stops_reached(tick)) {
    const position_record& position = state_.positions.at(ticket);
    const user_record* user = user_of(position.login);
    const auto market = user ? price(symbol, user->group) : std::nullopt;
    if (!market) continue;
    const bool buy = position.action == MT_POSITION_BUY;
    const double close_price = buy ? market->bid : market->ask;
    const int digits = static_cast<int>(position.digits);
    if (position.price_sl > 0 && (buy ? close_price <= position.price_sl : close_price >= position.price_sl))
      due.push_back({ticket, close_price, level_comment("sl", position.price_sl, digits)});
    else if (position.price_tp > 0 && (buy ? close_price >= position.price_tp : close_price <= position.price_tp))
      due.push_back({ticket, close_price, level_comment("tp", position.price_tp, digits)});
  }
  // Closes run after the scan because each one erases the position from state_.positions.
  for (const due_close& item : due) {
    position_record& position = state_.positions.at(item.ticket);
    close_position(position, position.volume, item.price, item.comment, tick.time_msc);
  }
}

// The flags remember which states were entered, so each enter and leave event is emitted once per
// transition. operator[] creates them on first use.
void exchange::watch_margin(std::uint64_t login, std::int64_t now) {
  const user_record* user = user_of(login);
  if (!user) return;
  const group_config& group = group_of(*user);
  margin_flags& flags = state_.flags[login];
  // Valued once, and again only after a stop out closes a position.
  account_state state = *account(login);
  auto report = [&](event_kind kind) { emit(kind, account_event{state, *user}); };

  if (in_margin_call(state, group) && !flags.margin_call) {
    flags.margin_call = true;
    report(event_kind::margin_call_enter);
  }
  if (in_stop_out(state, group)) {
    if (!flags.stop_out) {
      flags.stop_out = true;
      report(event_kind::stop_out_enter);
    }
    // Close the most losing position until the level is back above stop
    // out. Prices stand still meanwhile and a close moves no other
    // position's profit, so the positions are ranked once (ties in ticket
    // order), not once per close: a stop out of thousands of positions
    // would otherwise hold the engine for seconds.
    auto ranked = open_positions(login);
    std::stable_sort(ranked.begin(), ranked.end(), [](const auto& a, const auto& b) { return a.profit < b.profit; });
    for (auto worst = ranked.begin(); worst != ranked.end() && in_stop_out(state, group); ++worst) {
      char comment[64];
      // The comment carries the margin level before this close, for example "[so 45.20%]".
      std::snprintf(comment, sizeof comment, "[so %.2f%%]", state.margin_level);
      position_record& position = state_.positions.at(worst->ticket);
      // Closes at the price from the ranked snapshot. Prices have not moved since.
      close_position(position, position.volume, worst->price_current, comment, now);
      state = *account(login);
    }
  }
  // An account emptied by the loop has zero margin, so it counts as out of stop out and margin
  // call, and both leave events fire.
  if (flags.stop_out && !in_stop_out(state, group)) {
    flags.stop_out = false;
    report(event_kind::stop_out_leave);
  }
  if (flags.margin_call && !in_margin_call(state, group)) {
    flags.margin_call = false;
    report(event_kind::margin_call_leave);
  }
}

}  // namespace sim
