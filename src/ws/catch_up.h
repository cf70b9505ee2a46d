#pragma once
// The catch-up of a registration that resumed: before any live event, the
// login's deals after the point where the client stopped, read from the
// trade server's history (so that it works the same through any gateway of
// a fleet), then its open orders and positions and its account as they are
// now, in the shapes of the live events, then one marker: "resumed" when
// nothing is missing, "gap" with its reason when the history could not fill
// the gap within the bounds below. The live events held meanwhile follow.

#include "mt5/mt5_manager.h"
#include "ws/client_message.h"
#include "ws/client_table.h"

#include <chrono>
#include <cstddef>

namespace api {

// How far back a catch-up reads, and how many deals it sends at most.
inline constexpr std::chrono::hours resume_max_age{7 * 24};
inline constexpr std::size_t resume_max_deals = 50000;
// How long a catch-up waits for a client that reads nothing before it
// closes the connection as too slow.
inline constexpr std::chrono::seconds resume_stall_limit{10};

// Sends the catch-up of `record` (whose `held` holds its live events) and
// releases the held events. It keeps the connection's queue within half of
// `queue_limit`, waiting for the client to read. Meant for a reader thread:
// it blocks on the trade server and on the client. Never throws.
void catch_up(const korvex::mt5_manager& manager, const ws_client& record, const resume_point& point,
              std::size_t queue_limit);

// When no reader is free for the catch-up: a "gap" marker whose reason is
// "unavailable", then the held events.
void give_up_catch_up(const ws_client& record, const resume_point& point);

}  // namespace api
