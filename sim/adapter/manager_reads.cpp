// Object factories and reads of the manager interface.

#include "adapter/entity_arrays.h"
#include "adapter/manager_api.h"
#include "adapter/mapping.h"
#include "adapter/text.h"

#include <cstdlib>

namespace sim {

namespace {

// Fills an object of ours with `fetch`, which answers whether the record
// exists; a foreign object or a missing record gives the matching code.
template <typename Object, typename Interface, typename Fetch>
MTAPIRES fill_with(Interface* target, Fetch&& fetch) {
  // The cast accepts only objects of this library's own type, such as those made by the factories
  // below; any other implementation gets MT_RET_ERR_PARAMS.
  auto* object = dynamic_cast<Object*>(target);
  if (!object) return MT_RET_ERR_PARAMS;
  return fetch(*object) ? MT_RET_OK : MT_RET_ERR_NOTFOUND;
}

// The same from a record.
template <typename Object, typename Interface, typename Record>
MTAPIRES fill(Interface* target, const std::optional<Record>& record) {
  return fill_with<Object>(target, [&](Object& object) {
    // On a missing record the object is left untouched and the result is NOTFOUND.
    if (record) load(object, *record);
    return record.has_value();
  });
}

// The array is cleared first, so it ends up holding exactly the records of this answer. An empty
// vector gives MT_RET_OK with an empty array.
template <typename Array, typename Object, typename Interface, typename Record>
MTAPIRES fill_array(Interface* target, const std::vector<Record>& records) {
  auto* array = dynamic_cast<Array*>(target);
  if (!array) return MT_RET_ERR_PARAMS;
  array->Clear();
  for (const Record& record : records) {
    auto object = std::make_unique<Object>();
    load(*object, record);
    // Ownership passes to the array, whose Add accepts Object because it is the array's element
    // type.
    array->Add(object.release());
  }
  return MT_RET_OK;
}

// A history page; an empty one answers NOTFOUND.
template <typename Array, typename Object, typename Interface, typename Record>
MTAPIRES fill_page(Interface* target, const std::vector<Record>& records) {
  const MTAPIRES code = fill_array<Array, Object>(target, records);
  // Unlike the other list reads, an empty history page returns NOTFOUND, and the array is left
  // cleared.
  return code == MT_RET_OK && records.empty() ? MT_RET_ERR_NOTFOUND : code;
}

}  // namespace

// Each factory returns a new object owned by the caller, who frees it with Release.
IMTAccount* manager_api::UserCreateAccount() { return new account_object; }
IMTUser* manager_api::UserCreate() { return new user_object; }
IMTConGroup* manager_api::GroupCreate() { return new group_object; }
IMTConSymbol* manager_api::SymbolCreate() { return new symbol_object; }
IMTDeal* manager_api::DealCreate() { return new deal_object; }
IMTDealArray* manager_api::DealCreateArray() { return new deal_array; }
IMTOrder* manager_api::OrderCreate() { return new order_object; }
IMTOrderArray* manager_api::OrderCreateArray() { return new order_array; }
IMTPosition* manager_api::PositionCreate() { return new position_object; }
IMTPositionArray* manager_api::PositionCreateArray() { return new position_array; }
IMTRequest* manager_api::RequestCreate() { return new request_object; }

MTAPIRES manager_api::UserRequest(std::uint64_t login, IMTUser* user) {
  // read answers MT_RET_ERR_CONNECTION when not connected and turns backend_error into its code;
  // otherwise the record fills the caller's object.
  return read([&] { return fill<user_object>(user, server_->user(login)); });
}

MTAPIRES manager_api::UserAccountRequest(std::uint64_t login, IMTAccount* account) {
  return read([&] { return fill<account_object>(account, server_->account(login)); });
}

// Configuration reads are answered from what this connection has read of
// the server's configuration.
MTAPIRES manager_api::GroupRequest(const MTAPISTR* group, IMTConGroup* config) {
  // Served by the configuration cache, so only the first request for a group goes to the server.
  return read([&] {
    return fill_with<group_object>(
        config, [&](group_object& object) { return config_.group(*server_, view_of(group), object); });
  });
}

std::uint32_t manager_api::SymbolTotal() {
  std::uint32_t total = 0;
  // read's code is dropped: without a connection or on a server failure the count stays 0.
  read([&] {
    total = static_cast<std::uint32_t>(config_.symbol_count(*server_));
    return MT_RET_OK;
  });
  return total;
}

MTAPIRES manager_api::SymbolNext(std::uint32_t pos, IMTConSymbol* symbol) {
  return read([&] {
    // A position at or beyond the symbol count returns NOTFOUND.
    return fill_with<symbol_object>(symbol,
                                    [&](symbol_object& object) { return config_.symbol_at(*server_, pos, object); });
  });
}

MTAPIRES manager_api::SymbolGet(const MTAPISTR* symbol, const MTAPISTR* group, IMTConSymbol* config) {
  return read([&] {
    return fill_with<symbol_object>(config, [&](symbol_object& object) {
      // A symbol hidden from the group or unknown to the server returns NOTFOUND.
      return config_.symbol_for_group(*server_, view_of(symbol), view_of(group), object);
    });
  });
}

MTAPIRES manager_api::OrderGetByLogin(std::uint64_t login, IMTOrderArray* orders) {
  // An account with no orders returns MT_RET_OK with an empty array.
  return read([&] { return fill_array<order_array, order_object>(orders, server_->orders_of(login)); });
}

MTAPIRES manager_api::OrderGet(std::uint64_t ticket, IMTOrder* order) {
  return read([&] { return fill<order_object>(order, server_->order(ticket)); });
}

MTAPIRES manager_api::PositionGetByLogin(std::uint64_t login, IMTPositionArray* positions) {
  return read([&] { return fill_array<position_array, position_object>(positions, server_->positions_of(login)); });
}

MTAPIRES manager_api::PositionGetByTicket(std::uint64_t ticket, IMTPosition* position) {
  return read([&] { return fill<position_object>(position, server_->position(ticket)); });
}

MTAPIRES manager_api::TickLast(const MTAPISTR* symbol, const MTAPISTR* group, MTTickShort& tick) {
  return read([&] {
    const auto last = server_->last_tick(to_utf8(symbol), to_utf8(group));
    if (!last) return MT_RET_ERR_NOTFOUND;
    // Seconds come from milliseconds by integer division, so 5250 ms gives 5. The last price and
    // volume are set to zero.
    tick = {last->time_msc / 1000, last->bid, last->ask, 0.0, 0, last->time_msc};
    return MT_RET_OK;
  });
}

MTAPIRES manager_api::ChartRequest(const MTAPISTR* symbol, std::int64_t from, std::int64_t to, MTChartBar*& bars,
                                   std::uint32_t& total) {
  // The outputs are reset first, so every failure and every empty result leaves a null pointer and
  // a count of 0.
  bars = nullptr;
  total = 0;
  return read([&]() -> MTAPIRES {
    const std::string name = to_utf8(symbol);
    // The symbol's existence is checked against a fresh list from the server rather than the
    // cache. An unknown name returns NOTFOUND, while a known symbol with no bars returns
    // MT_RET_OK.
    const auto symbols = server_->symbols();
    if (std::none_of(symbols.begin(), symbols.end(), [&](const symbol_config& item) { return item.name == name; }))
      return MT_RET_ERR_NOTFOUND;
    const auto found = server_->bars(name, from, to);
    if (found.empty()) return MT_RET_OK;
    // The bars are allocated with malloc, so the caller must release them with Free, which calls
    // std::free.
    bars = static_cast<MTChartBar*>(std::malloc(found.size() * sizeof(MTChartBar)));
    if (!bars) return 6;  // memory error
    for (const bar_record& bar : found)
      bars[total++] = {bar.time, bar.open, bar.high, bar.low, bar.close, bar.tick_volume, bar.spread, 0};
    return MT_RET_OK;
  });
}

void manager_api::Free(void* memory) { std::free(memory); }

MTAPIRES manager_api::HistoryRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                         std::uint32_t total, IMTOrderArray* orders) {
  return read([&] {
    // offset and total are passed to the server unchanged, and the returned page fills the array.
    return fill_page<order_array, order_object>(orders, server_->history_orders(login, from, to, offset, total));
  });
}

MTAPIRES manager_api::DealRequestPage(std::uint64_t login, std::int64_t from, std::int64_t to, std::uint32_t offset,
                                      std::uint32_t total, IMTDealArray* deals) {
  return read([&] {
    return fill_page<deal_array, deal_object>(deals, server_->history_deals(login, from, to, offset, total));
  });
}

}  // namespace sim
