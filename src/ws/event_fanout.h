#pragma once
// One pass of each delivery loop: take what the trade server's sinks
// recorded since the last pass and send it to the registered connections.
// Events of logins without a connection are dropped with the taken store.

#include "mt5/mt5_manager.h"
#include "ws/client_table.h"

namespace api {

// Orders, positions and deals (per login in ascending ticket order, and for
// one ticket add, update, remove), then accounts, stop outs and margin calls.
void send_entity_events(korvex::mt5_event_stores& stores, const client_table& clients);

// The current price of every symbol that ticked, to the connections that
// chose it: one price query per login, one message per symbol and
// connection.
void send_ticks(korvex::mt5_manager& manager, const client_table& clients);

}  // namespace api
