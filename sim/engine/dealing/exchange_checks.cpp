// Validation of dealer requests against the account, the symbol as the
// account's group sees it, the market and the margin.

#include "engine/dealing/exchange.h"
#include "engine/dealing/margin.h"

#include <algorithm>

namespace sim {

namespace {

// Prices closer than a tenth of a point count as equal.
bool beyond(double price, double limit, double point) { return price > limit + point / 10; }

}  // namespace

const user_record* exchange::user_of(std::uint64_t login) const {
  auto it = state_.users.find(login);
  return it == state_.users.end() ? nullptr : &it->second;
}

const group_config& exchange::group_of(const user_record& user) const {
  static const group_config fallback;
  const group_config* group = config_.find_group(user.group);
  return group ? *group : fallback;
}

std::optional<symbol_config> exchange::symbol_of(const user_record& user, const std::string& symbol) const {
  return config_.symbol_for_group(symbol, user.group);
}

MTAPIRES exchange::check_trading(const symbol_config& symbol, std::int64_t now) const {
  if (symbol.trade_mode == MT_TRADE_DISABLED) return MT_RET_REQUEST_TRADE_DISABLED;
  if (!session_open(symbol, now / 1000)) return MT_RET_REQUEST_MARKET_CLOSED;
  return MT_RET_OK;
}

MTAPIRES exchange::check_direction(const symbol_config& symbol, bool buy) const {
  switch (symbol.trade_mode) {
    case MT_TRADE_CLOSEONLY:
      return MT_RET_REQUEST_CLOSE_ONLY;
    case MT_TRADE_LONGONLY:
      return buy ? MT_RET_OK : MT_RET_REQUEST_LONG_ONLY;
    case MT_TRADE_SHORTONLY:
      return buy ? MT_RET_REQUEST_SHORT_ONLY : MT_RET_OK;
    default:
      return MT_RET_OK;
  }
}

MTAPIRES exchange::check_volume(const symbol_config& symbol, std::uint64_t volume) const {
  if (volume < symbol.volume_min || volume > symbol.volume_max || volume % symbol.volume_step != 0)
    return MT_RET_REQUEST_INVALID_VOLUME;
  return MT_RET_OK;
}

// reference is the price a position would close at (bid for a buy, ask for
// a sell) or a pending order's price; the levels must keep the stops level
// away from it, stop loss on the losing side, take profit on the winning one.
MTAPIRES exchange::check_stops(const symbol_config& symbol, bool buy, double reference, double sl, double tp) const {
  const double level = symbol.stops_level * symbol.point;
  const double point = symbol.point;
  if (sl < 0 || tp < 0) return MT_RET_REQUEST_INVALID_STOPS;
  const bool sl_wrong = sl > 0 && (buy ? beyond(sl, reference - level, point) : beyond(reference + level, sl, point));
  const bool tp_wrong = tp > 0 && (buy ? beyond(reference + level, tp, point) : beyond(tp, reference - level, point));
  return sl_wrong || tp_wrong ? MT_RET_REQUEST_INVALID_STOPS : MT_RET_OK;
}

MTAPIRES exchange::check_margin(const user_record& user, const symbol_config& symbol, std::uint64_t volume,
                                double price) const {
  const auto state = account(user.login);
  const double needed =
      margin_to_account(margin_of_lots(symbol, lots_of(volume), lots_of(volume) * price, user.leverage),
                        margin_currency(symbol), group_of(user));
  return state && state->margin_free - needed >= 0 ? MT_RET_OK : MT_RET_REQUEST_NO_MONEY;
}

MTAPIRES exchange::find_position(std::uint64_t login, ticket_t ticket, position_record*& position) {
  if (auto it = state_.positions.find(ticket); it != state_.positions.end()) {
    if (it->second.login != login) return MT_RET_AUTH_ACCOUNT_INVALID;
    position = &it->second;
    return MT_RET_OK;
  }
  // A position that once existed has left an entry deal behind.
  const auto owner = position_owner_(ticket);
  if (!owner) return MT_RET_ERR_NOTFOUND;
  return *owner == login ? MT_RET_REQUEST_POSITION_CLOSED : MT_RET_AUTH_ACCOUNT_INVALID;
}

MTAPIRES exchange::find_order(std::uint64_t login, ticket_t ticket, order_record*& order) {
  auto it = state_.orders.find(ticket);
  if (it == state_.orders.end()) return MT_RET_ERR_NOTFOUND;
  if (it->second.login != login) return MT_RET_AUTH_ACCOUNT_INVALID;
  order = &it->second;
  return MT_RET_OK;
}

}  // namespace sim
