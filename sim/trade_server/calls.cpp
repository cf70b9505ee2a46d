#include "trade_server/calls.h"

#include "wire/records_json.h"

#include <functional>
#include <string_view>
#include <unordered_map>

namespace sim::trade {

namespace {

using nlohmann::json;

template <typename Record>
json optional_json(const std::optional<Record>& record) {
  return record ? json(*record) : json(nullptr);
}

using read_handler = std::function<json(server&, const json&)>;

const std::unordered_map<std::string_view, read_handler>& reads() {
  static const std::unordered_map<std::string_view, read_handler> table{
      {"user", [](server& e, const json& c) { return optional_json(e.user(c.at("login").get<std::uint64_t>())); }},
      {"account",
       [](server& e, const json& c) { return optional_json(e.account(c.at("login").get<std::uint64_t>())); }},
      {"group",
       [](server& e, const json& c) {
         const group_config* found = e.group(c.at("name").get<std::string>());
         return found ? json(*found) : json(nullptr);
       }},
      {"symbols", [](server& e, const json&) { return json(e.symbols()); }},
      {"symbol",
       [](server& e, const json& c) {
         return optional_json(e.symbol_for_group(c.at("symbol").get<std::string>(), c.at("group").get<std::string>()));
       }},
      {"orders", [](server& e, const json& c) { return json(e.orders_of(c.at("login").get<std::uint64_t>())); }},
      {"order", [](server& e, const json& c) { return optional_json(e.order(c.at("ticket").get<ticket_t>())); }},
      {"positions", [](server& e, const json& c) { return json(e.positions_of(c.at("login").get<std::uint64_t>())); }},
      {"position", [](server& e, const json& c) { return optional_json(e.position(c.at("ticket").get<ticket_t>())); }},
      {"tick",
       [](server& e, const json& c) {
         return optional_json(e.last_tick(c.at("symbol").get<std::string>(), c.at("group").get<std::string>()));
       }},
      {"bars",
       [](server& e, const json& c) {
         return json(e.bars(c.at("symbol").get<std::string>(), c.at("from").get<std::int64_t>(),
                            c.at("to").get<std::int64_t>()));
       }},
      {"history_orders",
       [](server& e, const json& c) {
         return json(e.history_orders(c.at("login").get<std::uint64_t>(), c.at("from").get<std::int64_t>(),
                                      c.at("to").get<std::int64_t>(), c.at("offset").get<std::uint32_t>(),
                                      c.at("total").get<std::uint32_t>()));
       }},
      {"history_deals",
       [](server& e, const json& c) {
         return json(e.history_deals(c.at("login").get<std::uint64_t>(), c.at("from").get<std::int64_t>(),
                                     c.at("to").get<std::int64_t>(), c.at("offset").get<std::uint32_t>(),
                                     c.at("total").get<std::uint32_t>()));
       }},
  };
  return table;
}

}  // namespace

bool is_slow_read(std::string_view op) { return op == "bars" || op == "history_orders" || op == "history_deals"; }

json answer_read(server& engine, const json& call) {
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string()) return {{"code", MT_RET_ERR_PARAMS}};
  const auto handler = reads().find(call["op"].get<std::string>());
  if (handler == reads().end()) return {{"code", MT_RET_ERR_PARAMS}};
  if (!engine.connected()) return {{"code", MT_RET_ERR_CONNECTION}};
  json data;
  try {
    data = handler->second(engine, call);
  } catch (const json::exception&) {
    return {{"code", MT_RET_ERR_PARAMS}};
  }
  return {{"code", MT_RET_OK}, {"data", std::move(data)}};
}

}  // namespace sim::trade
