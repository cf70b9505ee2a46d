/*
 * Builds the JSON objects sent to clients. Each event puts its payload under "value", with a
 * "type" string and the word for an entity_action, and each error becomes a code and message pair.
 * Tick, account, margin-call and stop-out messages always carry the update action. Order, position
 * and deal events take their type and action from the event and write their entity through the
 * entity writers.
 */
#include "json/messages.h"

#include "json/entity_json.h"
#include "json/enum_words.h"

#include <string_view>

namespace korvex {
nlohmann::json event_message(std::string_view type, nlohmann::json value, entity_action action) {
  return {{"action", entity_action_word(action)}, {"type", type}, {"value", std::move(value)}};
}

nlohmann::json tick_message(const tick_data& tick) {
  return event_message("tick", tick_json(tick), entity_action::update);
}

nlohmann::json account_message(const IMTAccount* account) {
  return event_message("account", account_json(account), entity_action::update);
}

nlohmann::json margin_call_message(bool entered) {
  return event_message("margin_call", entered, entity_action::update);
}

nlohmann::json stop_out_message(bool entered) { return event_message("stop_out", entered, entity_action::update); }

nlohmann::json entity_message(const entity_event<IMTOrder>& event) {
  // A null entity gives "value": null, because order_json, position_json and deal_json each return
  // null for a null pointer.
  return event_message(event.type, order_json(event.entity.get()), event.action);
}

nlohmann::json entity_message(const entity_event<IMTPosition>& event) {
  return event_message(event.type, position_json(event.entity.get()), event.action);
}

nlohmann::json entity_message(const entity_event<IMTDeal>& event) {
  return event_message(event.type, deal_json(event.entity.get()), event.action);
}

nlohmann::json error_body(const exception& error) { return {{"code", error.code()}, {"error", error.what()}}; }

}  // namespace korvex
