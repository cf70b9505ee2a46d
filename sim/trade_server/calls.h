#pragma once
// The reads a manager may call on the trade server, answered from the engine.

#include "engine/server/server.h"
#include "wire/protocol.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace sim::trade {

// The reply to a read, as the whole frame under the call's id: {"code": 0,
// "data": record or null}; {"code": 10} while the engine is cut off (its
// control interface's disconnect); {"code": 3} for an unknown operation or
// missing arguments; {"code": 4} for a reply longer than `bound` (as a
// frame's length counts it: type, id and payload), which history pages
// find out as they are built; {"code": 9} for a live read whose account's
// last change is not known to be committed within `wait`, which with a
// wait of 0 lets server::not_settled out instead, for the caller to wait
// elsewhere. Dealer requests ("send") are the session's own.
std::string reply_to_read(server& engine, std::uint32_t id, const nlohmann::json& call,
                          std::size_t bound = wire::max_frame_size,
                          std::chrono::milliseconds wait = server::settle_bound);

// Reads whose answers are built from much data (charts, history pages):
// they run apart from the network threads.
bool is_slow_read(std::string_view op);

}  // namespace sim::trade
