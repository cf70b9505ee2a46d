#include "ws/client_message.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace api {

client_message parse_client_message(const std::string& data, bool is_binary) {
  if (data.empty() || is_binary) throw empty_message_error();
  const auto document = nlohmann::json::parse(data);
  client_message message;
  message.token = document.at("token").get<std::string>();
  // Read as an array first: a JSON object would otherwise be taken for a
  // set of its keys.
  const auto symbols = document.at("symbols").get<std::vector<std::string>>();
  message.symbols = symbol_set(symbols.begin(), symbols.end());
  return message;
}

}  // namespace api
