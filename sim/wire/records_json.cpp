/*
 * Converts engine events to JSON and back. Both directions go through kind_names, so its order
 * must follow event_kind's numeric values. encode_event takes the name at the kind's index and
 * serializes whichever record the payload holds. decode_event finds the index by name and picks
 * the record type from the kind.
 */
#include "wire/records_json.h"

#include <array>
#include <string_view>

namespace sim {

namespace wire {

namespace {

// Indexed by event_kind.
constexpr std::array<std::string_view, 15> kind_names{"connected",      "disconnected",      "tick",
                                                      "order_add",      "order_update",      "order_delete",
                                                      "position_add",   "position_update",   "position_delete",
                                                      "deal_add",       "margin_call_enter", "margin_call_leave",
                                                      "stop_out_enter", "stop_out_leave",    "request_done"};

}  // namespace

nlohmann::json encode_event(const event& item) {
  // The kind's numeric value indexes the table, e.g. the last kind in the table gets
  // "request_done".
  nlohmann::json message{{"kind", kind_names[static_cast<std::size_t>(item.kind)]}};
  std::visit(
      [&](const auto& payload) {
        // An empty payload, as for connected or disconnected, still sends "data", as null.
        if constexpr (std::is_same_v<std::decay_t<decltype(payload)>, std::monostate>) {
          message["data"] = nullptr;
        } else {
          // Uses the to_json that the header's macros define for the record type held.
          message["data"] = payload;
        }
      },
      item.payload);
  return message;
}

nlohmann::json encode_event(const event& item, std::uint64_t session, std::uint64_t key) {
  nlohmann::json message = encode_event(item);
  // Result: {"kind":"request_done","data":{...},"origin":{"session":S,"key":K}}.
  message["origin"] = {{"session", session}, {"key", key}};
  return message;
}

event decode_event(const nlohmann::json& message) {
  const auto name = message.at("kind").get<std::string>();
  std::size_t index = 0;
  while (index < kind_names.size() && kind_names[index] != name) ++index;
  // Error 501 raises nlohmann's other_error, which falls under the nlohmann::json::exception that
  // the header promises.
  if (index == kind_names.size()) throw nlohmann::json::other_error::create(501, "unknown event " + name, nullptr);
  event item{static_cast<event_kind>(index), {}};
  // at() throws when "data" is absent, even for kinds that carry nothing.
  const nlohmann::json& data = message.at("data");
  switch (item.kind) {
    case event_kind::connected:
    // These kinds carry no record: the payload keeps its default-constructed value.
    case event_kind::disconnected:
      break;
    case event_kind::tick:
      item.payload = data.get<tick_record>();
      break;
    case event_kind::order_add:
    case event_kind::order_update:
    case event_kind::order_delete:
      item.payload = data.get<order_record>();
      break;
    case event_kind::position_add:
    case event_kind::position_update:
    case event_kind::position_delete:
      item.payload = data.get<position_record>();
      break;
    case event_kind::deal_add:
      item.payload = data.get<deal_record>();
      break;
    case event_kind::margin_call_enter:
    case event_kind::margin_call_leave:
    case event_kind::stop_out_enter:
    case event_kind::stop_out_leave:
      item.payload = data.get<account_event>();
      break;
    case event_kind::request_done:
      item.payload = data.get<trade_request>();
      break;
  }
  return item;
}

}  // namespace wire

}  // namespace sim
