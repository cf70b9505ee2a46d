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

// A new object filled by `fetch`, which answers a return code.
template <typename T, typename Fetch>
std::shared_ptr<T> fetched(T* made, Fetch fetch) {
  auto object = created(made);
  check(fetch(object.get()));
  return object;
}

// An order or position of another account is never handed out.
template <typename T>
std::shared_ptr<T> owned_by(std::uint64_t login, std::shared_ptr<T> entity) {
  if (entity->Login() != login) throw exception(MT_RET_AUTH_ACCOUNT_INVALID);
  return entity;
}

std::shared_ptr<IMTConGroup> group_named(IMTManagerAPI& api, const std::u16string& name) {
  return fetched(api.GroupCreate(), [&](IMTConGroup* group) { return api.GroupRequest(name.c_str(), group); });
}

// Milliseconds to seconds, truncating toward zero as integer division does.
std::int64_t to_seconds(std::int64_t milliseconds) { return milliseconds / 1000; }

}  // namespace

std::shared_ptr<IMTAccount> mt5_manager::get_account(std::uint64_t login) const {
  require_login(login);
  return fetched(api->UserCreateAccount(),
                 [&](IMTAccount* account) { return api->UserAccountRequest(login, account); });
}

std::u16string mt5_manager::get_group_name(std::uint64_t login) const {
  require_login(login);
  const auto user = fetched(api->UserCreate(), [&](IMTUser* found) { return api->UserRequest(login, found); });
  return std::u16string(view_of(user->Group()));
}

std::shared_ptr<IMTConGroup> mt5_manager::get_group(std::uint64_t login) const {
  return group_named(*api, get_group_name(login));
}

std::shared_ptr<IMTConSymbol> mt5_manager::get_symbol(std::uint64_t login, const std::string& symbol) const {
  require_login(login);
  require_symbol(symbol);
  const auto group = get_group(login);
  return fetched(api->SymbolCreate(),
                 [&](IMTConSymbol* config) { return api->SymbolGet(to_wide(symbol).c_str(), group->Group(), config); });
}

std::vector<symbol_data> mt5_manager::get_symbols(std::uint64_t login) const {
  return get_group_symbols(get_group_name(login));
}

std::vector<symbol_data> mt5_manager::get_group_symbols(const std::u16string& group_name) const {
  const auto group = group_named(*api, group_name);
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

std::unordered_set<std::string> mt5_manager::get_symbol_names() const {
  const auto config = created(api->SymbolCreate());
  std::unordered_set<std::string> names;
  const std::uint32_t total = api->SymbolTotal();
  names.reserve(total);
  for (std::uint32_t position = 0; position < total; ++position) {
    // A symbol deleted since the count was taken ends the list early.
    if (skipped(api->SymbolNext(position, config.get()))) break;
    names.insert(to_narrow(view_of(config->Symbol())));
  }
  return names;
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
  if (!held) return {};  // a count without an array has nothing to read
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
  return fetched(api->OrderCreateArray(), [&](IMTOrderArray* orders) { return api->OrderGetByLogin(login, orders); });
}

std::shared_ptr<IMTOrder> mt5_manager::get_order(std::uint64_t login, std::uint64_t ticket) const {
  return owned_by(login, fetched(api->OrderCreate(), [&](IMTOrder* order) { return api->OrderGet(ticket, order); }));
}

std::shared_ptr<IMTPositionArray> mt5_manager::get_positions(std::uint64_t login) const {
  return fetched(api->PositionCreateArray(),
                 [&](IMTPositionArray* positions) { return api->PositionGetByLogin(login, positions); });
}

kept_arrays<IMTPositionArray>::lease mt5_manager::lend_positions(std::uint64_t login) const {
  auto positions = position_arrays.borrow([this] { return api->PositionCreateArray(); });
  if (!positions.get()) throw exception(memory_error);
  check(api->PositionGetByLogin(login, positions.get()));
  return positions;
}

std::shared_ptr<IMTPosition> mt5_manager::get_position(std::uint64_t login, std::uint64_t ticket) const {
  return owned_by(login, fetched(api->PositionCreate(),
                                 [&](IMTPosition* position) { return api->PositionGetByTicket(ticket, position); }));
}

std::shared_ptr<IMTOrderArray> mt5_manager::get_orders_history(std::uint64_t login, std::int64_t from, std::int64_t to,
                                                               std::uint32_t offset, std::uint32_t limit) const {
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
