#include "ws/message_sequence.h"

#include <nlohmann/json.hpp>

#include <string_view>

namespace api {
namespace {

// "seq" sorts between "action" and "type", so it goes right after the
// first member's line: the same text the JSON library would write for the
// message with "seq" in it, without parsing and writing it again per
// connection.
std::string numbered(std::string_view event, std::uint64_t seq) {
  const auto after_action = event.find('\n', event.find('\n') + 1) + 1;
  std::string text;
  text.reserve(event.size() + 32);
  text.append(event.substr(0, after_action));
  text.append("    \"seq\": ").append(std::to_string(seq)).append(",\n");
  text.append(event.substr(after_action));
  return text;
}

}  // namespace

message_sequence::message_sequence(std::chrono::milliseconds heartbeat)
    : last_sent(clock::now()), heartbeat(heartbeat) {}

void message_sequence::set_heartbeat(std::chrono::milliseconds period) {
  std::lock_guard lock(mutex);
  heartbeat = period;
}

std::size_t message_sequence::send(web::websocket_connection& connection, const std::string& event) {
  std::lock_guard lock(mutex);
  auto text = numbered(event, ++last);
  const std::size_t size = text.size();
  connection.send_text(std::move(text));
  last_sent = clock::now();
  return size;
}

void message_sequence::heartbeat_if_quiet(web::websocket_connection& connection, clock::time_point now) {
  std::lock_guard lock(mutex);
  if (now - last_sent < heartbeat) return;
  const auto time_msc =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  ++last;
  connection.send_text(nlohmann::json{
      {"type", "heartbeat"},
      {"value", {{"time_msc", time_msc}}},
      {"action", "update"},
      {"seq", last}}.dump(4));
  last_sent = now;
}

}  // namespace api
