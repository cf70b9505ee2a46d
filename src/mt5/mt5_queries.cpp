// Read operations of the session on behalf of one trading account. Every
// platform object is owned by a releasing shared pointer from the moment it
// is made, so a query that throws leaks nothing and hands back nothing.

#include "mt5/errors.h"
#include "mt5/mt5_manager.h"
#include "mt5/mt5_sptr.h"
#include "mt5/price_rounding.h"
#include "mt5/text.h"

namespace korvex {
namespace {

void check(MTAPIRES result) {
  if (result != MT_RET_OK) throw exception(result);
}

// Codes 13 in a loop over symbols mean "not for this group" or "no price
// yet": the symbol is left out.
bool skipped(MTAPIRES result) {
  if (result == MT_RET_ERR_NOTFOUND) return true;
  check(result);
  return false;
}

// A history page with nothing in its range answers 1 or 13; both are an
// empty page, not an error.
void check_page(MTAPIRES result) {
  if (result != MT_RET_OK_NONE && result != MT_RET_ERR_NOTFOUND) check(result);
}

void require_login(std::uint64_t login) {
  if (login == 0) throw not_found_exception("account");
}

void require_symbol(const std::string& symbol) {
  if (symbol.empty()) throw not_found_exception("symbol");
}

// A factory that gives nothing has run out of memory; calling into a null
// object would crash the service.
constexpr MTAPIRES memory_error = 6;

template <typename T>
std::shared_ptr<T> created(T* object) {
  if (!object) throw exception(memory_error);
  return make_mt5_sptr(object);
}

// Milliseconds to seconds, truncating toward zero as integer division does.
std::int64_t to_seconds(std::int64_t milliseconds) { return milliseconds / 1000; }

}  // namespace

std::shared_ptr<IMTAccount> mt5_manager::get_account(std::uint64_t login) const {
  require_login(login);
  auto account = created(api->UserCreateAccount());
  check(api->UserAccountRequest(login, account.get()));
  return account;
}

std::shared_ptr<IMTConGroup> mt5_manager::get_group(std::uint64_t login) const {
  require_login(login);
  const auto user = created(api->UserCreate());
  check(api->UserRequest(login, user.get()));
  auto group = created(api->GroupCreate());
  check(api->GroupRequest(user->Group(), group.get()));
  return group;
}

std::shared_ptr<IMTConSymbol> mt5_manager::get_symbol(std::uint64_t login, const std::string& symbol) const {
  require_login(login);
  require_symbol(symbol);
  const auto group = get_group(login);
  auto config = created(api->SymbolCreate());
  check(api->SymbolGet(to_wide(symbol).c_str(), group->Group(), config.get()));
  return config;
}

std::vector<symbol_data> mt5_manager::get_symbols(std::uint64_t login) const {
  const auto group = get_group(login);
  const auto config = created(api->SymbolCreate());
  std::vector<symbol_data> symbols;
  const std::uint32_t total = api->SymbolTotal();
  for (std::uint32_t position = 0; position < total; ++position) {
    check(api->SymbolNext(position, config.get()));
    // Fetching again for the group overwrites the object, name included.
    const std::u16string name(view_of(config->Symbol()));
    if (skipped(api->SymbolGet(name.c_str(), group->Group(), config.get()))) continue;
    symbols.push_back({std::u16string(view_of(config->Symbol())), std::u16string(view_of(config->Path())),
                       std::u16string(view_of(config->Description()))});
  }
  return symbols;
}

std::vector<tick_data> mt5_manager::get_ticks_snapshot(std::uint64_t login,
                                                       const std::unordered_set<std::string>& symbols) const {
  const auto group = get_group(login);
  const auto config = created(api->SymbolCreate());
  std::vector<tick_data> ticks;
  for (const auto& symbol : symbols) {
    if (skipped(api->SymbolGet(to_wide(symbol).c_str(), group->Group(), config.get()))) continue;
    MTTickShort tick{};
    if (skipped(api->TickLast(config->Symbol(), group->Group(), tick))) continue;
    const std::uint32_t digits = config->Digits();
    ticks.push_back({symbol, normalize_price(tick.bid, digits), normalize_price(tick.ask, digits), tick.datetime_msc});
  }
  return ticks;
}

std::vector<candle_data> mt5_manager::get_candles_by_symbol(std::uint64_t login, const std::string& symbol,
                                                            std::int64_t from, std::int64_t to) const {
  require_symbol(symbol);
  const auto config = get_symbol(login, symbol);
  MTChartBar* bars = nullptr;
  std::uint32_t total = 0;
  const MTAPIRES result = api->ChartRequest(config->Symbol(), to_seconds(from), to_seconds(to), bars, total);
  // The library's array is given back exactly once, whatever happens next;
  // the holder keeps the interface alive until then.
  const std::shared_ptr<MTChartBar> held(bars, [manager = api](MTChartBar* array) {
    if (array) manager->Free(array);
  });
  check(result);
  const auto normalized = [&config](double price) { return normalize_price(price, config->Digits()); };
  std::vector<candle_data> candles;
  candles.reserve(total);
  for (std::uint32_t index = 0; index < total; ++index) {
    const MTChartBar& bar = held.get()[index];
    candles.push_back({normalized(bar.open), normalized(bar.high), normalized(bar.low), normalized(bar.close),
                       bar.volume, bar.datetime * 1000, index + 1 == total});
  }
  return candles;
}

std::shared_ptr<IMTOrderArray> mt5_manager::get_orders(std::uint64_t login) const {
  auto orders = created(api->OrderCreateArray());
  check(api->OrderGetByLogin(login, orders.get()));
  return orders;
}

std::shared_ptr<IMTOrder> mt5_manager::get_order(std::uint64_t login, std::uint64_t ticket) const {
  auto order = created(api->OrderCreate());
  check(api->OrderGet(ticket, order.get()));
  if (order->Login() != login) throw exception(MT_RET_AUTH_ACCOUNT_INVALID);
  return order;
}

std::shared_ptr<IMTPositionArray> mt5_manager::get_positions(std::uint64_t login) const {
  auto positions = created(api->PositionCreateArray());
  check(api->PositionGetByLogin(login, positions.get()));
  return positions;
}

std::shared_ptr<IMTPosition> mt5_manager::get_position(std::uint64_t login, std::uint64_t ticket) const {
  auto position = created(api->PositionCreate());
  check(api->PositionGetByTicket(ticket, position.get()));
  if (position->Login() != login) throw exception(MT_RET_AUTH_ACCOUNT_INVALID);
  return position;
}

std::shared_ptr<IMTOrderArray> mt5_manager::get_orders_history(std::uint64_t login, std::int64_t from,
                                                               std::int64_t to, std::uint32_t offset,
                                                               std::uint32_t limit) const {
  auto orders = created(api->OrderCreateArray());
  check_page(api->HistoryRequestPage(login, to_seconds(from), to_seconds(to), offset, limit, orders.get()));
  return orders;
}

std::shared_ptr<IMTDealArray> mt5_manager::get_deals_history(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                             std::uint32_t offset, std::uint32_t limit) const {
  auto deals = created(api->DealCreateArray());
  check_page(api->DealRequestPage(login, to_seconds(from), to_seconds(to), offset, limit, deals.get()));
  return deals;
}

}  // namespace korvex
