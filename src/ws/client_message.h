#pragma once
// The one message a client sends: {"token": "<bearer token>", "symbols":
// ["EURUSD", ...]}, and, when the client wants its messages numbered,
// "sequence": true with an optional "heartbeat_ms"; when it wants what it
// missed since it was last connected, "resume": {"after_deal": <ticket>} or
// {"after_time_msc": <ms>}. Other keys are ignored.

#include "ws/client_table.h"

#include <chrono>
#include <cstdint>
#include <optional>
#include <stdexcept>
#include <string>

namespace api {

// The heartbeat period of a numbered stream when the registration names
// none, and the periods it may name.
inline constexpr std::chrono::milliseconds default_heartbeat{5000};
inline constexpr std::chrono::milliseconds shortest_heartbeat{1000};
inline constexpr std::chrono::milliseconds longest_heartbeat{60000};

// Where a resuming client stopped: after the deal of this ticket, or after
// this time (milliseconds since the epoch). Exactly one is set.
struct resume_point {
  std::optional<std::uint64_t> after_deal;
  std::optional<std::int64_t> after_time_msc;
};

struct client_message {
  std::string token;
  symbol_set symbols;  // repeated names collapse; may be empty
  sequence_request sequence;
  std::optional<resume_point> resume;
};

// An empty text message, or a binary one.
class empty_message_error : public std::runtime_error {
 public:
  empty_message_error() : std::runtime_error("empty message or binary message type") {}
};

// Throws empty_message_error, or a nlohmann::json::exception for bad JSON
// or a missing or mistyped member (the JSON library's own error texts), or
// std::out_of_range for a "heartbeat_ms" that is not a whole number of
// milliseconds within the bounds above, or std::invalid_argument for a
// "resume" that is not an object with exactly one of its two members, that
// one a whole number from 0.
client_message parse_client_message(const std::string& data, bool is_binary);

}  // namespace api
