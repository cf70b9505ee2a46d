// The sinks that record what the trade server reports for the WebSocket
// fan-out. They run on the library's notification threads, copy what they
// keep before returning, and never wait for a WebSocket client.

#include "mt5/mt5_manager.h"
#include "mt5/text.h"

#include <spdlog/spdlog.h>

#include <exception>

namespace korvex {
namespace {

// An exception must never travel into the library's thread: it is logged
// and the notification is over.
template <typename Work>
void guarded(const char* notification, Work&& work) noexcept {
  try {
    work();
  } catch (const std::exception& error) {
    spdlog::error("{} notification error: {}", notification, error.what());
  } catch (...) {
    spdlog::error("{} notification error: unknown exception", notification);
  }
}

void mark(mt5_event_store<margin_event_map>& store, const IMTAccount* account, bool entered) {
  if (!account) return;
  const std::uint64_t login = account->Login();
  store.change([&](margin_event_map& flags) {
    auto& login_flags = flags[login];
    (entered ? login_flags.entered : login_flags.left) = true;
  });
}

}  // namespace

void mt5_manager::record_deal(const IMTDeal* deal, entity_action action) {
  if (!deal) return;
  guarded("deal", [&] {
    event_stores.deal_snapshot.upsert("deal", deal->Login(), deal->Deal(), action, deal, api->DealCreate());
  });
  // Recorded apart, so that a failure to keep the deal still marks its
  // account; the account is fetched when the fan-out takes it.
  guarded("deal", [&] { event_stores.changed_accounts.mark(deal->Login()); });
}

void mt5_manager::record_position(const IMTPosition* position, entity_action action) {
  if (!position) return;
  guarded("position", [&] {
    event_stores.position_snapshot.upsert("position", position->Login(), position->Position(), action, position,
                                          api->PositionCreate());
  });
}

void mt5_manager::record_order(const IMTOrder* order, entity_action action) {
  if (!order) return;
  guarded("order", [&] {
    event_stores.order_snapshot.upsert("order", order->Login(), order->Order(), action, order, api->OrderCreate());
  });
}

void mt5_manager::OnDealAdd(const IMTDeal* deal) { record_deal(deal, entity_action::add); }
void mt5_manager::OnDealUpdate(const IMTDeal* deal) { record_deal(deal, entity_action::update); }
void mt5_manager::OnDealDelete(const IMTDeal* deal) { record_deal(deal, entity_action::remove); }

void mt5_manager::OnPositionAdd(const IMTPosition* position) { record_position(position, entity_action::add); }
void mt5_manager::OnPositionUpdate(const IMTPosition* position) { record_position(position, entity_action::update); }
void mt5_manager::OnPositionDelete(const IMTPosition* position) { record_position(position, entity_action::remove); }

void mt5_manager::OnOrderAdd(const IMTOrder* order) { record_order(order, entity_action::add); }
void mt5_manager::OnOrderUpdate(const IMTOrder* order) { record_order(order, entity_action::update); }
void mt5_manager::OnOrderDelete(const IMTOrder* order) { record_order(order, entity_action::remove); }

void mt5_manager::OnMarginCallEnter(const IMTAccount* account, const IMTUser*) {
  guarded("margin call", [&] { mark(event_stores.margin_calls, account, true); });
}
void mt5_manager::OnMarginCallLeave(const IMTAccount* account, const IMTUser*) {
  guarded("margin call", [&] { mark(event_stores.margin_calls, account, false); });
}
void mt5_manager::OnStopOutEnter(const IMTAccount* account, const IMTUser*) {
  guarded("stop out", [&] { mark(event_stores.stop_outs, account, true); });
}
void mt5_manager::OnStopOutLeave(const IMTAccount* account, const IMTUser*) {
  guarded("stop out", [&] { mark(event_stores.stop_outs, account, false); });
}

void mt5_manager::OnTick(const MTAPISTR* symbol, const MTTickShort&) {
  guarded("tick", [&] {
    std::string name = to_narrow(view_of(symbol));
    event_stores.tick_symbols.change([&](tick_symbol_set& symbols) { symbols.insert(std::move(name)); });
  });
}

}  // namespace korvex
