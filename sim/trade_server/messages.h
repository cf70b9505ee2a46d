#pragma once
// What a manager may send the trade server, read with every member's type
// checked before use: a peer's JSON never raises past these functions.

#include "engine/records.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace sim::trade {

struct hello_message {
  std::uint64_t login = 0;
  std::string password;
  std::uint64_t session = 0;
  std::chrono::milliseconds heartbeat{0};
};

// Nothing unless the payload is a hello of this protocol version with every
// member present and of its type, and a heartbeat within the bounds.
std::optional<hello_message> parse_hello(std::string_view payload);

// A call's object; nothing unless it is an object whose "op" is a string.
std::optional<nlohmann::json> parse_call(std::string_view payload);

struct send_message {
  std::uint64_t key = 0;
  trade_request request;
};

// The key of a dealer request's call, when it has one the library can be
// answered under; the request itself is read apart, so that a malformed one
// can still be refused under its key.
std::optional<std::uint64_t> send_key(const nlohmann::json& call);
std::optional<trade_request> send_request(const nlohmann::json& call);

}  // namespace sim::trade
