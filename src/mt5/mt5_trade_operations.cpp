// Trade operations of the session on behalf of one trading account. Each
// checks its inputs, reads what it needs (which also proves that an order or
// position belongs to the account) and fills one dealer request; the
// operation then waits for the trade server's verdict, while the request
// builders leave the sending to their caller. A failed check sends nothing.

#include "mt5/errors.h"
#include "mt5/lots_to_volume.h"
#include "mt5/mt5_manager.h"
#include "mt5/mt5_sptr.h"
#include "mt5/price_rounding.h"

#include <cmath>

namespace korvex {
namespace {

constexpr MTAPIRES memory_error = 6;
constexpr MTAPIRES invalid_volume = MT_RET_REQUEST_INVALID_VOLUME;

// Prices this close to zero are how clients leave a price out.
bool given(double price) { return std::abs(price) >= 1e-9; }

// The price as the client gave it, rounded to the digits, or `current`.
double given_or(double price, std::uint32_t digits, double current) {
  return given(price) ? normalize_price(price, digits) : current;
}

struct kind_fields {
  std::uint32_t type;
  std::uint32_t action;
  std::uint32_t filling;
  bool pending;
};

// Market orders fill or kill at once; pending orders wait in the book.
kind_fields fields_of(order_kind kind) {
  switch (kind) {
    case order_kind::market_buy:
      return {MT_OP_BUY, MT_TA_DEALER_POS_EXECUTE, MT_ORDER_FILL_FOK, false};
    case order_kind::market_sell:
      return {MT_OP_SELL, MT_TA_DEALER_POS_EXECUTE, MT_ORDER_FILL_FOK, false};
    case order_kind::stop_buy:
      return {MT_OP_BUY_STOP, MT_TA_DEALER_ORD_PENDING, MT_ORDER_FILL_RETURN, true};
    case order_kind::stop_sell:
      return {MT_OP_SELL_STOP, MT_TA_DEALER_ORD_PENDING, MT_ORDER_FILL_RETURN, true};
    case order_kind::limit_buy:
      return {MT_OP_BUY_LIMIT, MT_TA_DEALER_ORD_PENDING, MT_ORDER_FILL_RETURN, true};
    case order_kind::limit_sell:
      return {MT_OP_SELL_LIMIT, MT_TA_DEALER_ORD_PENDING, MT_ORDER_FILL_RETURN, true};
  }
  throw request_validation_exception(MT_RET_REQUEST_INVALID_ORDER, "order type is not correct");
}

// All comparisons in whole volume units, free of floating-point tolerance.
void check_volume(std::uint64_t volume, const IMTConSymbol& symbol) {
  if (volume < symbol.VolumeMinExt()) throw request_validation_exception(invalid_volume, "min lots exceed");
  if (volume > symbol.VolumeMaxExt()) throw request_validation_exception(invalid_volume, "max lots exceed");
  // A step of 0 divides nothing; no volume can be shown to be a whole
  // number of such steps, so none is sent.
  const std::uint64_t step = symbol.VolumeStepExt();
  if (step == 0 || volume % step != 0) throw request_validation_exception(invalid_volume, "step lots mismatch");
}

}  // namespace

std::shared_ptr<IMTRequest> mt5_manager::new_request(std::uint32_t action, std::uint64_t account,
                                                     const MTAPISTR* symbol, std::uint32_t digits) const {
  IMTRequest* made = api->RequestCreate();
  if (made == nullptr) throw exception(memory_error);
  auto request = make_mt5_sptr(made);
  request->Action(action);
  // Only requests sent in the manager's own name are answered to us.
  request->SourceLogin(login);
  request->Login(account);
  request->Symbol(symbol);
  request->Digits(digits);
  return request;
}

std::shared_ptr<IMTRequest> mt5_manager::order_request(std::uint64_t login, const std::string& symbol, double volume,
                                                       order_kind kind, double stop_loss, double take_profit,
                                                       double price) const {
  if (symbol.empty()) throw not_found_exception("symbol");
  const auto config = get_symbol(login, symbol);
  const std::uint64_t units = lots_to_volume(volume);
  check_volume(units, *config);
  const kind_fields fields = fields_of(kind);
  if (fields.pending && !given(price)) {
    throw request_validation_exception(MT_RET_REQUEST_INVALID_PRICE, "pending must be not null");
  }
  const std::uint32_t digits = config->Digits();
  auto request = new_request(fields.action, login, config->Symbol(), digits);
  request->Type(fields.type);
  request->TypeFill(fields.filling);
  request->VolumeExt(units);
  // A market order takes the market's price; its price argument is unused.
  if (fields.pending) request->PriceOrder(normalize_price(price, digits));
  // Stops left out stay unset.
  if (given(stop_loss)) request->PriceSL(normalize_price(stop_loss, digits));
  if (given(take_profit)) request->PriceTP(normalize_price(take_profit, digits));
  return request;
}

std::shared_ptr<IMTRequest> mt5_manager::order_change_request(std::uint64_t login, std::uint64_t ticket,
                                                              double stop_loss, double take_profit,
                                                              double price) const {
  if (!given(price) && !given(stop_loss) && !given(take_profit)) {
    throw request_validation_exception(MT_RET_REQUEST_INVALID, "all params input are null");
  }
  const auto order = get_order(login, ticket);
  const std::uint32_t digits = order->Digits();
  auto request = new_request(MT_TA_DEALER_ORD_MODIFY, login, order->Symbol(), digits);
  request->Type(order->Type());
  request->Order(ticket);
  request->PriceOrder(given_or(price, digits, order->PriceOrder()));
  request->PriceSL(given_or(stop_loss, digits, order->PriceSL()));
  request->PriceTP(given_or(take_profit, digits, order->PriceTP()));
  return request;
}

std::shared_ptr<IMTRequest> mt5_manager::order_removal_request(std::uint64_t login, std::uint64_t ticket) const {
  const auto order = get_order(login, ticket);
  auto request = new_request(MT_TA_DEALER_ORD_REMOVE, login, order->Symbol(), order->Digits());
  request->Type(order->Type());
  request->Order(ticket);
  return request;
}

std::shared_ptr<IMTRequest> mt5_manager::position_change_request(std::uint64_t login, std::uint64_t ticket,
                                                                 double stop_loss, double take_profit) const {
  const auto position = get_position(login, ticket);
  const std::uint32_t digits = position->Digits();
  auto request = new_request(MT_TA_DEALER_POS_MODIFY, login, position->Symbol(), digits);
  request->Position(ticket);
  // Both levels always go out, so a level left out keeps its value; it is
  // never removed.
  request->PriceSL(given_or(stop_loss, digits, position->PriceSL()));
  request->PriceTP(given_or(take_profit, digits, position->PriceTP()));
  return request;
}

std::shared_ptr<IMTRequest> mt5_manager::position_close_request(std::uint64_t login, std::uint64_t ticket) const {
  const auto position = get_position(login, ticket);
  auto request = new_request(MT_TA_DEALER_POS_EXECUTE, login, position->Symbol(), position->Digits());
  // The opposite deal of the whole volume, at the market.
  request->Type(position->Action() == MT_POSITION_BUY ? MT_OP_SELL : MT_OP_BUY);
  request->Position(ticket);
  request->VolumeExt(position->VolumeExt());
  return request;
}

std::uint64_t mt5_manager::place_order(std::uint64_t login, const std::string& symbol, double volume, order_kind kind,
                                       double stop_loss, double take_profit, double price) {
  return send_request(order_request(login, symbol, volume, kind, stop_loss, take_profit, price));
}

void mt5_manager::modify_order(std::uint64_t login, std::uint64_t ticket, double stop_loss, double take_profit,
                               double price) {
  send_request(order_change_request(login, ticket, stop_loss, take_profit, price));
}

void mt5_manager::cancel_order(std::uint64_t login, std::uint64_t ticket) {
  send_request(order_removal_request(login, ticket));
}

void mt5_manager::modify_position(std::uint64_t login, std::uint64_t ticket, double stop_loss, double take_profit) {
  send_request(position_change_request(login, ticket, stop_loss, take_profit));
}

std::uint64_t mt5_manager::close_position(std::uint64_t login, std::uint64_t ticket) {
  return send_request(position_close_request(login, ticket));
}

}  // namespace korvex
