#pragma once

#include "web/request.h"

#include <atomic>
#include <cstddef>
#include <deque>
#include <functional>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>

namespace web {

namespace detail {
class websocket_session_base;
}

// The handle of one WebSocket connection, shared between the layer and any
// thread that wants to send to it. Sending only queues the message; the I/O
// threads write it. The handle stays valid as long as someone holds it; once
// the connection has closed, sending and closing are harmless no-ops.
class websocket_connection {
 public:
  using message_ptr = std::shared_ptr<const std::string>;

  // Queues a text message. One serialised message may be queued to many
  // connections without a copy. A send that would take the queued bytes
  // beyond the connection's limit closes the connection instead.
  void send_text(message_ptr message);
  void send_text(std::string message);
  // Closes the connection with the given reason after the queued messages.
  void close(std::string reason);

  bool is_open() const;
  // Bytes queued and not yet written.
  std::size_t queued_bytes() const;

  // Holds the incoming messages of this connection to `bytes` until
  // lift_message_limit(), e.g. while the route does not know the peer yet;
  // the server's websocket_message_limit applies above it. A message beyond
  // it goes to on_bad_message, which a route that holds it sets.
  void limit_messages(std::size_t bytes);
  void lift_message_limit();
  // The limit held, or the largest size_t when none is.
  std::size_t message_limit() const;

  // Used by the server.
  websocket_connection(std::weak_ptr<detail::websocket_session_base> session, std::size_t queue_limit);
  // The next queued message, or null when none is queued. Its bytes stay
  // counted until written() is called for it.
  message_ptr take_next();
  void written(std::size_t bytes);
  // The reason given to close(), once it has been called.
  std::optional<std::string> close_request() const;
  // Marks the connection closed and drops the queue; later sends are
  // ignored.
  void mark_closed();

 private:
  enum class send_result { queued_first, queued, dropped, over_limit };
  send_result push(message_ptr message);

  mutable std::mutex mutex_;
  const std::weak_ptr<detail::websocket_session_base> session_;
  const std::size_t queue_limit_;
  std::size_t queued_bytes_ = 0;
  std::deque<message_ptr> queue_;
  std::optional<std::string> close_reason_;
  bool closed_ = false;
  std::atomic<std::size_t> message_limit_{std::numeric_limits<std::size_t>::max()};
};

using websocket_ptr = std::shared_ptr<websocket_connection>;

// The close reason a connection gets when a send would take its queue
// beyond the limit: the peer reads too slowly.
inline constexpr std::string_view send_queue_overflow = "send queue limit exceeded";

// Callbacks of one WebSocket route; they run on the I/O threads. For every
// opened connection exactly one of on_close and on_error is called, after
// which the layer never calls back with that connection again. Unset
// callbacks are skipped (an unset on_accept accepts). The upgrade request
// that on_accept sees carries no body.
struct websocket_callbacks {
  std::function<bool(const request&)> on_accept;
  std::function<void(const websocket_ptr&)> on_open;
  std::function<void(const websocket_ptr&, const std::string& data, bool is_binary)> on_message;
  std::function<void(const websocket_ptr&, const std::string& reason)> on_close;
  std::function<void(const websocket_ptr&)> on_error;
  // A message the layer did not deliver, with the reason in plain text
  // (today: "message exceeds <limit> bytes", once the message grows past
  // server_settings::websocket_message_limit or the connection's own limit). The rest of that message is
  // read and dropped; the connection stays open unless the route closes
  // it. Unset, an oversized message makes the library close the
  // connection with 1009 and on_error follows.
  std::function<void(const websocket_ptr&, const std::string& reason)> on_bad_message = nullptr;
};

}  // namespace web
