#include "trade_server/messages.h"

#include "wire/protocol.h"
#include "wire/records_json.h"

namespace sim::trade {

namespace {

using nlohmann::json;

const json* unsigned_member(const json& object, const char* name) {
  const auto found = object.find(name);
  return found != object.end() && found->is_number_unsigned() ? &*found : nullptr;
}

}  // namespace

std::optional<hello_message> parse_hello(std::string_view payload) {
  const auto hello = json::parse(payload, nullptr, false);
  if (!hello.is_object()) return std::nullopt;
  const json* protocol = unsigned_member(hello, "protocol");
  const json* login = unsigned_member(hello, "login");
  const json* session = unsigned_member(hello, "session");
  const json* heartbeat = unsigned_member(hello, "heartbeat_ms");
  const auto password = hello.find("password");
  if (!protocol || !login || !session || !heartbeat || password == hello.end() || !password->is_string())
    return std::nullopt;
  if (protocol->get<std::uint64_t>() != wire::protocol_version) return std::nullopt;
  const auto interval = heartbeat->get<std::uint64_t>();
  if (interval < wire::min_heartbeat_ms || interval > wire::max_heartbeat_ms) return std::nullopt;
  return hello_message{login->get<std::uint64_t>(), password->get<std::string>(), session->get<std::uint64_t>(),
                       std::chrono::milliseconds(interval)};
}

std::optional<json> parse_call(std::string_view payload) {
  auto call = json::parse(payload, nullptr, false);
  if (!call.is_object()) return std::nullopt;
  const auto op = call.find("op");
  if (op == call.end() || !op->is_string()) return std::nullopt;
  return call;
}

std::optional<std::uint64_t> send_key(const json& call) {
  const json* key = unsigned_member(call, "key");
  if (!key) return std::nullopt;
  return key->get<std::uint64_t>();
}

std::optional<trade_request> send_request(const json& call) {
  const auto request = call.find("request");
  if (request == call.end() || !request->is_object()) return std::nullopt;
  // A member whose field is a whole number must be one: a fractional or
  // huge number would be converted with undefined behaviour, and a negative
  // one where none can be would wrap. The record's own defaults tell which
  // fields those are.
  static const json defaults = trade_request{};
  for (const auto& [name, value] : request->items()) {
    const auto field = defaults.find(name);
    if (field == defaults.end()) continue;
    if (field->is_number_unsigned() ? !value.is_number_unsigned()
                                    : field->is_number_integer() && !value.is_number_integer())
      return std::nullopt;
  }
  try {
    return request->get<trade_request>();
  } catch (const json::exception&) {
    return std::nullopt;  // a member of the wrong type
  }
}

}  // namespace sim::trade
