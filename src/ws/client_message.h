#pragma once
// The one message a client sends: {"token": "<bearer token>", "symbols":
// ["EURUSD", ...]}. Other keys are ignored.

#include "ws/client_table.h"

#include <string>

namespace api {

struct client_message {
  std::string token;
  symbol_set symbols;  // repeated names collapse; may be empty
};

// Throws a std::exception whose text says what is wrong: an empty or binary
// message, bad JSON, or a missing or mistyped member (the JSON library's
// own error texts).
client_message parse_client_message(const std::string& data, bool is_binary);

}  // namespace api
