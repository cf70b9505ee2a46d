#pragma once
// Event messages for WebSocket clients, {"type", "value", "action"}, and the
// error body {"code", "error"} of every failed request.

#include "mt5/entity_event.h"
#include "mt5/errors.h"
#include "mt5/query_records.h"
#include "platform/mt5_api.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace korvex {

// {"action": <the action's word>, "type": type, "value": value}.
nlohmann::json event_message(std::string_view type, nlohmann::json value, entity_action action);

nlohmann::json tick_message(const tick_data& tick);
nlohmann::json account_message(const IMTAccount* account);
// true: the account entered the state; false: it left it.
nlohmann::json margin_call_message(bool entered);
nlohmann::json stop_out_message(bool entered);
nlohmann::json entity_message(const entity_event<IMTOrder>& event);
nlohmann::json entity_message(const entity_event<IMTPosition>& event);
nlohmann::json entity_message(const entity_event<IMTDeal>& event);

nlohmann::json error_body(const exception& error);

}  // namespace korvex
