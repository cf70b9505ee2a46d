#include "ws/client_message.h"

#include <nlohmann/json.hpp>

#include <vector>

namespace api {
namespace {

sequence_request read_sequence(const nlohmann::json& document) {
  const auto sequence = document.find("sequence");
  if (sequence == document.end() || !sequence->get<bool>()) return std::nullopt;
  const auto heartbeat = document.find("heartbeat_ms");
  if (heartbeat == document.end()) return default_heartbeat;
  if (heartbeat->is_number_integer()) {
    const auto period = std::chrono::milliseconds(heartbeat->get<std::int64_t>());
    if (period >= shortest_heartbeat && period <= longest_heartbeat) return period;
  }
  throw std::out_of_range("heartbeat_ms must be a whole number from " + std::to_string(shortest_heartbeat.count()) +
                          " to " + std::to_string(longest_heartbeat.count()));
}

}  // namespace

client_message parse_client_message(const std::string& data, bool is_binary) {
  if (data.empty() || is_binary) throw empty_message_error();
  const auto document = nlohmann::json::parse(data);
  client_message message;
  message.token = document.at("token").get<std::string>();
  // Read as an array first: a JSON object would otherwise be taken for a
  // set of its keys.
  const auto symbols = document.at("symbols").get<std::vector<std::string>>();
  message.symbols = symbol_set(symbols.begin(), symbols.end());
  message.sequence = read_sequence(document);
  return message;
}

}  // namespace api
