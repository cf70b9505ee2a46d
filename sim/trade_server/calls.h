#pragma once
// The reads a manager may call on the trade server, answered from the engine.

#include "engine/server.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace sim::trade {

// {"code": 0, "data": record or null} for a read; {"code": 10} while the
// engine is cut off (its control interface's disconnect); {"code": 3} for
// an unknown operation or missing arguments. Dealer requests ("send") are
// the session's own.
nlohmann::json answer_read(server& engine, const nlohmann::json& call);

// Reads whose answers are built from much data (charts, history pages):
// they run apart from the network threads.
bool is_slow_read(std::string_view op);

}  // namespace sim::trade
