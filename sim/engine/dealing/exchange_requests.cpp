// The dealer request actions: market deals (opening, or closing a position
// by its ticket), pending orders and their changes, position stops.

#include "engine/dealing/exchange.h"
#include "engine/market/feed.h"

namespace sim {

namespace {

// Where a pending order may rest: limits on the better side of the market,
// stops on the worse side, each at least the stops level away.
bool pending_price_valid(std::uint32_t type, double price, const quote& market, double level, double point) {
  // The tolerance is a tenth of a point. For example, with an ask of 1.10000, a stops_level of 10
  // and a point of 0.00001, a buy limit must be at or below 1.09990 plus 0.000001.
  const double tolerance = point / 10;
  switch (type) {
    case MT_OP_BUY_LIMIT:
      return price <= market.ask - level + tolerance;
    case MT_OP_SELL_LIMIT:
      return price >= market.bid + level - tolerance;
    case MT_OP_BUY_STOP:
      return price >= market.ask + level - tolerance;
    case MT_OP_SELL_STOP:
      return price <= market.bid - level + tolerance;
    default:
      return false;
  }
}

// An order of the request's account, type, stops and volume.
order_record make_order(ticket_t ticket, const trade_request& request, const symbol_config& symbol, std::int64_t now) {
  // Stops are rounded to the symbol's digits. Order price and current price are left for the
  // caller to set.
  order_record order;
  order.ticket = ticket;
  order.login = request.login;
  order.symbol = symbol.name;
  order.digits = symbol.digits;
  order.type = request.type;
  order.type_fill = request.type_fill;
  order.time_setup_msc = now;
  order.price_sl = round_price(request.price_sl, symbol.digits);
  order.price_tp = round_price(request.price_tp, symbol.digits);
  order.volume_initial = order.volume_current = request.volume;
  return order;
}

}  // namespace

exchange::exchange(const world& config, trading_state& state, event_output output, owner_lookup position_owner)
    : config_(config),
      state_(state),
      output_(std::move(output)),
      position_owner_(std::move(position_owner)),
      converter_(config) {
  // Indexing starts at construction, so an exchange created over existing state can trigger its
  // positions and orders right away.
  rebuild();
}

// Clears the books, then indexes and books every stored position and indexes every stored order.
void exchange::rebuild() {
  books_ = books{};
  for (auto& [ticket, position] : state_.positions) {
    index_position(position);
    book(position);
  }
  for (const auto& [ticket, order] : state_.orders) index_order(order);
}

// Dispatches by action; an unknown action leaves REQUEST_INVALID. Margin is watched whether or not
// the action succeeded.
void exchange::execute(trade_request& request, std::int64_t now) {
  MTAPIRES code = MT_RET_REQUEST_INVALID;
  switch (request.action) {
    case MT_TA_DEALER_POS_EXECUTE:
      // A position ticket means closing that position; without one a new position opens.
      code = request.position != 0 ? close_deal(request, now) : market_deal(request, now);
      break;
    case MT_TA_DEALER_ORD_PENDING:
      code = place_pending(request, now);
      break;
    case MT_TA_DEALER_POS_MODIFY:
      code = modify_position(request, now);
      break;
    case MT_TA_DEALER_ORD_MODIFY:
      code = modify_order(request, now);
      break;
    case MT_TA_DEALER_ORD_REMOVE:
      code = remove_order(request, now);
      break;
    default:
      break;
  }
  request.result_retcode = code;
  watch_margin(request.login, now);
}

void exchange::set_result(trade_request& request, const fill& done) {
  request.result_order = done.order;
  request.result_deal = done.deal;
  request.result_price = done.price;
  request.result_volume = done.volume;
}

MTAPIRES exchange::market_deal(trade_request& request, std::int64_t now) {
  const user_record* user = user_of(request.login);
  if (!user) return MT_RET_ERR_NOTFOUND;
  if (request.type != MT_OP_BUY && request.type != MT_OP_SELL) return MT_RET_REQUEST_INVALID;
  const auto symbol = symbol_of(*user, request.symbol);
  if (!symbol) return MT_RET_REQUEST_INVALID;
  const bool buy = request.type == MT_OP_BUY;
  // Checks run from cheapest to dearest, and the first failure ends the request.
  if (MTAPIRES code = check_trading(*symbol, now)) return code;
  if (MTAPIRES code = check_direction(*symbol, buy)) return code;
  const auto market = price(symbol->name, user->group);
  if (!market) return MT_RET_REQUEST_NO_PRICES;
  if (MTAPIRES code = check_volume(*symbol, request.volume)) return code;
  // Stops are measured from the closing side (bid for a buy), while the fill below uses the
  // opening side.
  if (MTAPIRES code = check_stops(*symbol, buy, buy ? market->bid : market->ask, request.price_sl, request.price_tp))
    return code;
  const double fill_price = buy ? market->ask : market->bid;
  if (MTAPIRES code = check_margin(*user, *symbol, request.volume, fill_price)) return code;

  // A market order is emitted but never stored; open_position emits its update and delete.
  order_record order = make_order(state_.next_order++, request, *symbol, now);
  order.price_current = fill_price;
  emit(event_kind::order_add, order);
  set_result(request, open_position(order, *symbol, fill_price, now));
  return MT_RET_REQUEST_DONE;
}

// Only the trade session is checked, not the trade direction, volume minimum or maximum, stops or
// margin.
MTAPIRES exchange::close_deal(trade_request& request, std::int64_t now) {
  const user_record* user = user_of(request.login);
  if (!user) return MT_RET_ERR_NOTFOUND;
  position_record* position = nullptr;
  if (MTAPIRES code = find_position(request.login, request.position, position)) return code;
  const std::uint32_t closing_type = position->action == MT_POSITION_BUY ? MT_OP_SELL : MT_OP_BUY;
  if (request.type != closing_type) return MT_RET_REQUEST_INVALID;
  const symbol_config* symbol = config_.find_symbol(position->symbol);
  if (!symbol) return MT_RET_REQUEST_INVALID;
  if (MTAPIRES code = check_trading(*symbol, now)) return code;
  const auto market = price(symbol->name, user->group);
  if (!market) return MT_RET_REQUEST_NO_PRICES;
  const std::uint64_t volume = request.volume == 0 ? position->volume : request.volume;
  if (volume > position->volume) return MT_RET_REQUEST_INVALID_VOLUME;
  // A full close accepts any volume, but a partial one must be a multiple of volume_step. For
  // example, with 15 held and a step of 10, closing 15 or 10 passes but closing 5 fails.
  if (volume < position->volume && volume % symbol->volume_step != 0) return MT_RET_REQUEST_INVALID_VOLUME;
  set_result(request,
             close_position(*position, volume, closing_type == MT_OP_BUY ? market->ask : market->bid, "", now));
  return MT_RET_REQUEST_DONE;
}

MTAPIRES exchange::place_pending(trade_request& request, std::int64_t now) {
  const user_record* user = user_of(request.login);
  if (!user) return MT_RET_ERR_NOTFOUND;
  // The four pending types are assumed to be numbered consecutively from BUY_LIMIT to SELL_STOP.
  if (request.type < MT_OP_BUY_LIMIT || request.type > MT_OP_SELL_STOP) return MT_RET_REQUEST_INVALID;
  const auto symbol = symbol_of(*user, request.symbol);
  if (!symbol) return MT_RET_REQUEST_INVALID;
  const bool buy = is_buy(request.type);
  if (MTAPIRES code = check_trading(*symbol, now)) return code;
  if (MTAPIRES code = check_direction(*symbol, buy)) return code;
  const auto market = price(symbol->name, user->group);
  if (!market) return MT_RET_REQUEST_NO_PRICES;
  if (MTAPIRES code = check_volume(*symbol, request.volume)) return code;
  // The price is rounded before it is validated, and it must stay positive after rounding.
  const double order_price = round_price(request.price_order, symbol->digits);
  if (order_price <= 0 ||
      !pending_price_valid(request.type, order_price, *market, symbol->stops_level * symbol->point, symbol->point))
    return MT_RET_REQUEST_INVALID_PRICE;
  // For a pending order, stops are measured from its own price, not the market.
  if (MTAPIRES code = check_stops(*symbol, buy, order_price, request.price_sl, request.price_tp)) return code;
  // Margin is tested at the order price here and again at the fill price when the order triggers.
  if (MTAPIRES code = check_margin(*user, *symbol, request.volume, order_price)) return code;

  order_record order = make_order(state_.next_order++, request, *symbol, now);
  order.state = MT_ORDER_STATE_PLACED;
  order.price_order = order_price;
  // price_current is the side of the market the order would fill at.
  order.price_current = buy ? market->ask : market->bid;
  state_.orders[order.ticket] = order;
  index_order(order);
  emit(event_kind::order_add, order);
  request.result_order = order.ticket;
  request.result_price = order_price;
  request.result_volume = order.volume_initial;
  // A placed order answers PLACED; only fills and changes answer DONE.
  return MT_RET_REQUEST_PLACED;
}

// Through find_position, a ticket that already closed answers POSITION_CLOSED, not NOTFOUND.
MTAPIRES exchange::modify_position(trade_request& request, std::int64_t now) {
  position_record* position = nullptr;
  if (MTAPIRES code = find_position(request.login, request.position, position)) return code;
  const user_record* user = user_of(position->login);
  const symbol_config* symbol = config_.find_symbol(position->symbol);
  if (!user || !symbol) return MT_RET_REQUEST_INVALID;
  if (MTAPIRES code = check_trading(*symbol, now)) return code;
  const auto market = price(symbol->name, user->group);
  if (!market) return MT_RET_REQUEST_NO_PRICES;
  const bool buy = position->action == MT_POSITION_BUY;
  // A zero level passes check_stops and, once stored, clears that stop.
  if (MTAPIRES code = check_stops(*symbol, buy, buy ? market->bid : market->ask, request.price_sl, request.price_tp))
    return code;
  position->price_sl = round_price(request.price_sl, symbol->digits);
  position->price_tp = round_price(request.price_tp, symbol->digits);
  position->time_update_msc = now;
  // Re-indexing lets stops_reached see the new levels on the next tick.
  index_stops(*position);
  emit(event_kind::position_update, *position);
  request.result_order = position->ticket;
  return MT_RET_REQUEST_DONE;
}

MTAPIRES exchange::modify_order(trade_request& request, std::int64_t now) {
  order_record* order = nullptr;
  if (MTAPIRES code = find_order(request.login, request.order, order)) return code;
  const user_record* user = user_of(order->login);
  const symbol_config* symbol = config_.find_symbol(order->symbol);
  if (!user || !symbol) return MT_RET_REQUEST_INVALID;
  if (MTAPIRES code = check_trading(*symbol, now)) return code;
  const auto market = price(symbol->name, user->group);
  if (!market) return MT_RET_REQUEST_NO_PRICES;
  // A price_order of zero keeps the resting price. The stop levels are always replaced, so zero
  // clears them.
  const double order_price =
      request.price_order > 0 ? round_price(request.price_order, symbol->digits) : order->price_order;
  if (!pending_price_valid(order->type, order_price, *market, symbol->stops_level * symbol->point, symbol->point))
    return MT_RET_REQUEST_INVALID_PRICE;
  if (MTAPIRES code = check_stops(*symbol, is_buy(order->type), order_price, request.price_sl, request.price_tp))
    return code;
  // The books are updated around the change: the order is removed before its price fields change
  // and indexed again after.
  books_.remove_order(*order);  // its level moves
  order->price_order = order_price;
  order->price_sl = round_price(request.price_sl, symbol->digits);
  order->price_tp = round_price(request.price_tp, symbol->digits);
  index_order(*order);
  emit(event_kind::order_update, *order);
  request.result_order = order->ticket;
  request.result_price = order_price;
  return MT_RET_REQUEST_DONE;
}

MTAPIRES exchange::remove_order(trade_request& request, std::int64_t now) {
  order_record* order = nullptr;
  if (MTAPIRES code = find_order(request.login, request.order, order)) return code;
  // The ticket is read before cancel_order erases the order, which leaves this pointer dangling.
  request.result_order = order->ticket;
  cancel_order(order->ticket, MT_ORDER_STATE_CANCELED, now);
  return MT_RET_REQUEST_DONE;
}

}  // namespace sim
