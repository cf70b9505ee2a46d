/*
 * Keeps the send queue of one WebSocket connection, which any thread may use. Pushes happen under
 * the mutex, and only a message into an empty queue wakes the session. The session's I/O thread
 * then drains the queue through take_next and written. Bytes stay counted until written, so the
 * limit also covers what is in flight. Overflowing the limit or calling close sets closed_, after
 * which pushes are dropped. The session is reached through a weak pointer, so a handle outliving
 * it does nothing.
 */
#include "web/log.h"
#include "web/websocket.h"
#include "web/websocket_session_base.h"

namespace web {

websocket_connection::websocket_connection(std::weak_ptr<detail::websocket_session_base> session,
                                           std::size_t queue_limit)
    : session_(std::move(session)), queue_limit_(queue_limit) {}

websocket_connection::send_result websocket_connection::push(message_ptr message) {
  std::lock_guard lock(mutex_);
  if (closed_) return send_result::dropped;
  // Checked before adding. With a limit of 1000 and 900 queued, a 200-byte message closes the
  // connection and empties the queue instead of queuing.
  if (queued_bytes_ + message->size() > queue_limit_) {
    closed_ = true;
    queue_.clear();
    return send_result::over_limit;
  }
  queued_bytes_ += message->size();
  queue_.push_back(std::move(message));
  // Only a push into an empty queue wakes the session; later ones are picked up by its write loop.
  return queue_.size() == 1 ? send_result::queued_first : send_result::queued;
}

void websocket_connection::send_text(message_ptr message) {
  if (!message) return;
  auto size = message->size();
  switch (push(std::move(message))) {
    case send_result::queued_first:
      if (auto session = session_.lock()) session->notify();
      break;
    case send_result::over_limit:
      log(log_level::warning, "websocket connection closed: its send queue would exceed " +
                                  std::to_string(queue_limit_) + " bytes (message of " + std::to_string(size) +
                                  " bytes)");
      if (auto session = session_.lock()) session->abort(std::string(send_queue_overflow));
      break;
    case send_result::queued:
    case send_result::dropped:
      break;
  }
}

void websocket_connection::send_text(std::string message) {
  send_text(std::make_shared<const std::string>(std::move(message)));
}

void websocket_connection::close(std::string reason) {
  {
    std::lock_guard lock(mutex_);
    if (closed_) return;
    closed_ = true;
    close_reason_ = std::move(reason);
  }
  if (auto session = session_.lock()) session->notify();
}

bool websocket_connection::is_open() const {
  std::lock_guard lock(mutex_);
  return !closed_;
}

std::size_t websocket_connection::queued_bytes() const {
  std::lock_guard lock(mutex_);
  return queued_bytes_;
}

void websocket_connection::limit_messages(std::size_t bytes) { message_limit_ = bytes; }

void websocket_connection::lift_message_limit() { message_limit_ = std::numeric_limits<std::size_t>::max(); }

std::size_t websocket_connection::message_limit() const { return message_limit_; }

websocket_connection::message_ptr websocket_connection::take_next() {
  std::lock_guard lock(mutex_);
  if (queue_.empty()) return nullptr;
  auto next = std::move(queue_.front());
  queue_.pop_front();
  return next;
}

void websocket_connection::written(std::size_t bytes) {
  std::lock_guard lock(mutex_);
  // Clamped so the count never wraps below zero.
  queued_bytes_ -= std::min(bytes, queued_bytes_);
}

std::optional<std::string> websocket_connection::close_request() const {
  std::lock_guard lock(mutex_);
  return close_reason_;
}

void websocket_connection::mark_closed() {
  std::lock_guard lock(mutex_);
  closed_ = true;
  queue_.clear();
}

}  // namespace web
