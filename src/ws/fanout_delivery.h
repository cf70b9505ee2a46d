#pragma once
// Sending one event to many connections: the message is built and
// serialised once, and the same bytes are queued on every connection.

#include "metrics/gateway_metrics.h"
#include "web/websocket.h"
#include "ws/client_table.h"

#include <spdlog/spdlog.h>
#include <nlohmann/json.hpp>

#include <cstddef>
#include <cstdint>
#include <exception>
#include <memory>
#include <string>
#include <vector>

namespace api {

// Event messages are pretty-printed with four spaces, so that a person
// watching the stream can read them.
inline web::websocket_connection::message_ptr serialised(const nlohmann::json& message) {
  return std::make_shared<const std::string>(message.dump(4));
}

// Queues the message on the recipient's connection, numbered when it asked
// for numbers; the bytes queued.
inline std::size_t send_to(const ws_client& recipient, const web::websocket_connection::message_ptr& message) {
  if (recipient.sequence) return recipient.sequence->send(*recipient.connection, *message);
  recipient.connection->send_text(message);
  return message->size();
}

// Sends the message that `build` makes to every recipient, numbered for
// those that asked for numbers, or holds it for those catching up and
// drops an added deal their catch-up covered (`added_deal` is the ticket
// when it tells of an added deal, else 0). A
// message that cannot be built (for example a text that is not valid
// UTF-16) is logged and skipped; the rest of the pass goes on.
template <typename Build>
void deliver(const std::vector<ws_client>& recipients, Build&& build, std::uint64_t added_deal = 0) {
  if (recipients.empty()) return;
  web::websocket_connection::message_ptr message;
  try {
    message = serialised(build());
  } catch (const std::exception& error) {
    spdlog::error("websocket event error: {}", error.what());
    return;
  }
  std::size_t bytes = 0;
  for (const ws_client& recipient : recipients) {
    if (!recipient.held || !recipient.held->hold(message, added_deal)) bytes += send_to(recipient, message);
  }
  korvex::metrics::websockets().messages_sent.add(recipients.size());
  korvex::metrics::websockets().bytes_sent.add(bytes);
}

}  // namespace api
