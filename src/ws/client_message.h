#pragma once
// The one message a client sends: {"token": "<bearer token>", "symbols":
// ["EURUSD", ...]}. Other keys are ignored.

#include "ws/client_table.h"

#include <stdexcept>
#include <string>

namespace api {

struct client_message {
  std::string token;
  symbol_set symbols;  // repeated names collapse; may be empty
};

// An empty text message, or a binary one.
class empty_message_error : public std::runtime_error {
 public:
  empty_message_error() : std::runtime_error("empty message or binary message type") {}
};

// Throws empty_message_error, or a nlohmann::json::exception for bad JSON
// or a missing or mistyped member (the JSON library's own error texts).
client_message parse_client_message(const std::string& data, bool is_binary);

}  // namespace api
