/*
 * Each pass drains the trade server's event stores once and hands every taken event to deliver,
 * addressed to the login's unexpired connections. Order, position and deal snapshots go first,
 * then accounts, then stop-outs and margin calls. Recipients are looked up once per login. Each
 * message is built inside deliver, which returns at once when there are no recipients, so a login
 * without connections costs no serialisation.
 */
#include "json/messages.h"
#include "ws/event_fanout.h"
#include "ws/fanout_delivery.h"

namespace api {
namespace {

// A catch-up that sent a deal drops the live event of its adding.
std::uint64_t added_deal(const korvex::entity_event<IMTDeal>& event) {
  // Only an added deal carries its ticket, so that a catch-up that already sent it can drop the
  // duplicate; updates and removals pass 0 and are always delivered.
  return event.action == korvex::entity_action::add ? event.entity->Deal() : 0;
}
template <typename T>
std::uint64_t added_deal(const korvex::entity_event<T>&) {
  // Orders, positions and the other entity kinds never carry a deal ticket.
  return 0;
}

template <typename T>
void send_snapshot(korvex::mt5_entity_snapshot<T>& snapshot, const client_table& clients) {
  const auto taken = snapshot.take();
  if (!taken) return;
  for (const auto& [login, events] : *taken) {
    const auto recipients = clients.clients_of(login);
    for (const auto& [key, event] : events) {
      deliver(
          recipients, [&] { return korvex::entity_message(event); }, added_deal(event));
    }
  }
}

void send_accounts(korvex::account_changes& store, const client_table& clients) {
  const auto taken = store.take();
  if (!taken) return;
  for (const auto& [login, account] : *taken) {
    deliver(clients.clients_of(login), [&] { return korvex::account_message(account.get()); });
  }
}

// Entering is sent before leaving when both happened; the store keeps no
// order between them.
void send_margin_events(korvex::mt5_event_store<korvex::margin_event_map>& store, const client_table& clients,
                        nlohmann::json (*message)(bool entered)) {
  const auto taken = store.take();
  if (!taken) return;
  for (const auto& [login, flags] : *taken) {
    const auto recipients = clients.clients_of(login);
    if (flags.entered) deliver(recipients, [&] { return message(true); });
    if (flags.left) deliver(recipients, [&] { return message(false); });
  }
}

}  // namespace

void send_entity_events(korvex::mt5_event_stores& stores, const client_table& clients) {
  // The order of these calls is the order in which a client sees the kinds of event within one
  // pass.
  send_snapshot(stores.order_snapshot, clients);
  send_snapshot(stores.position_snapshot, clients);
  send_snapshot(stores.deal_snapshot, clients);
  send_accounts(stores.changed_accounts, clients);
  send_margin_events(stores.stop_outs, clients, korvex::stop_out_message);
  send_margin_events(stores.margin_calls, clients, korvex::margin_call_message);
}

}  // namespace api
