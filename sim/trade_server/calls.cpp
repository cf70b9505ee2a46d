/*
 * Answers a manager's read calls with whole reply frames. The call's "op" selects either a history
 * page, built by history_reply, or a handler from a fixed table that takes typed arguments from
 * the call, asks the server and turns the answer into JSON. Failures become codes: malformed calls
 * get MT_RET_ERR_PARAMS, an oversized reply gets MT_RET_ERR_DATA, and an unsettled account either
 * gets server::not_settled_code or, with no wait allowed, the exception is passed on to the
 * caller.
 */
#include "trade_server/calls.h"

#include "trade_server/history_reply.h"
#include "wire/records_json.h"

#include <chrono>
#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <type_traits>
#include <unordered_map>

namespace sim::trade {

namespace {

using nlohmann::json;

// A missing record becomes JSON null, so a reply of "data": null tells the caller that nothing was
// found.
template <typename Record>
json optional_json(const std::optional<Record>& record) {
  return record ? json(*record) : json(nullptr);
}

// An argument that is not of its kind: answered as a malformed call.
struct bad_argument : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Whole numbers only: a fractional or huge one would be converted with
// undefined behaviour, and a negative one where none can be would wrap.
template <typename Integer>
Integer integer(const json& call, const char* name) {
  const json& value = call.at(name);
  // An unsigned type accepts only a non-negative integer, so a login of -1 or 1.5 throws
  // bad_argument. A missing name makes at() throw a json exception instead, and both are answered
  // as malformed.
  if (std::is_unsigned_v<Integer> ? !value.is_number_unsigned() : !value.is_number_integer()) throw bad_argument(name);
  return value.get<Integer>();
}

// A value that is not a string makes get throw a json type error, which is answered as malformed.
std::string text(const json& call, const char* name) { return call.at(name).get<std::string>(); }

// A live read's handler gets how long it may wait for the account's last
// change to be committed (server::not_settled).
using wait_bound = std::chrono::milliseconds;
using read_handler = std::function<json(server&, const json&, wait_bound)>;

// The table is built once, on first use. Only the handlers for user, account, orders, order,
// positions and position pass the wait bound to the engine; the others ignore it.
const std::unordered_map<std::string_view, read_handler>& reads() {
  static const std::unordered_map<std::string_view, read_handler> table{
      {"user", [](server& e, const json& c,
                  wait_bound w) { return optional_json(e.user(integer<std::uint64_t>(c, "login"), w)); }},
      {"account", [](server& e, const json& c,
                     wait_bound w) { return optional_json(e.account(integer<std::uint64_t>(c, "login"), w)); }},
      {"group",
       [](server& e, const json& c, wait_bound) {
         const group_config* found = e.group(text(c, "name"));
         return found ? json(*found) : json(nullptr);
       }},
      {"symbols", [](server& e, const json&, wait_bound) { return json(e.symbols()); }},
      {"symbol", [](server& e, const json& c,
                    wait_bound) { return optional_json(e.symbol_for_group(text(c, "symbol"), text(c, "group"))); }},
      {"orders",
       [](server& e, const json& c, wait_bound w) { return json(e.orders_of(integer<std::uint64_t>(c, "login"), w)); }},
      {"order", [](server& e, const json& c,
                   wait_bound w) { return optional_json(e.order(integer<ticket_t>(c, "ticket"), w)); }},
      {"positions", [](server& e, const json& c,
                       wait_bound w) { return json(e.positions_of(integer<std::uint64_t>(c, "login"), w)); }},
      {"position", [](server& e, const json& c,
                      wait_bound w) { return optional_json(e.position(integer<ticket_t>(c, "ticket"), w)); }},
      {"tick", [](server& e, const json& c,
                  wait_bound) { return optional_json(e.last_tick(text(c, "symbol"), text(c, "group"))); }},
      {"bars",
       [](server& e, const json& c, wait_bound) {
         return json(e.bars(text(c, "symbol"), integer<std::int64_t>(c, "from"), integer<std::int64_t>(c, "to")));
       }},
  };
  return table;
}

// All five fields are required, and a missing or mistyped one is answered as malformed.
history_window window_of(const json& call) {
  return {integer<std::uint64_t>(call, "login"), integer<std::int64_t>(call, "from"), integer<std::int64_t>(call, "to"),
          integer<std::uint32_t>(call, "offset"), integer<std::uint32_t>(call, "total")};
}

std::optional<history_kind> history_of(std::string_view op) {
  if (op == "history_orders") return history_kind::orders;
  if (op == "history_deals") return history_kind::deals;
  return std::nullopt;
}

std::string reply(std::uint32_t id, const json& payload) { return wire::encode(wire::frame_type::reply, id, payload); }

}  // namespace

// Only bars and the two history operations count as slow.
bool is_slow_read(std::string_view op) { return op == "bars" || history_of(op); }

std::string reply_to_read(server& engine, std::uint32_t id, const json& call, std::size_t bound,
                          std::chrono::milliseconds wait) {
  // The shape of the call and its operation are checked before the engine's connection, so an
  // unknown operation gets 3 even while the engine is cut off.
  if (!call.is_object() || !call.contains("op") || !call["op"].is_string())
    return reply(id, {{"code", MT_RET_ERR_PARAMS}});
  const auto& op = call["op"].get_ref<const std::string&>();
  const auto history = history_of(op);
  const auto handler = reads().find(op);
  if (!history && handler == reads().end()) return reply(id, {{"code", MT_RET_ERR_PARAMS}});
  if (!engine.connected()) return reply(id, {{"code", MT_RET_ERR_CONNECTION}});
  try {
    // History pages check the bound themselves while they are being built, so no size check
    // follows.
    if (history) return history_reply(engine, id, *history, window_of(call), {.frame = bound});
    // With a bound of 100, a frame of 104 bytes passes and one of 105 is answered with
    // MT_RET_ERR_DATA.
    std::string frame = reply(id, {{"code", MT_RET_OK}, {"data", handler->second(engine, call, wait)}});
    // The length field does not count itself.
    if (frame.size() - 4 > bound) return reply(id, {{"code", MT_RET_ERR_DATA}});
    return frame;
  } catch (const json::exception&) {
    return reply(id, {{"code", MT_RET_ERR_PARAMS}});
  } catch (const bad_argument&) {
    return reply(id, {{"code", MT_RET_ERR_PARAMS}});
  } catch (const server::not_settled&) {
    // With a wait of 0, as the network thread calls it, the exception goes back to the caller,
    // which retries the read on the slow-call pool with the default wait.
    if (wait.count() == 0) throw;
    return reply(id, {{"code", server::not_settled_code}});
  }
}

}  // namespace sim::trade
