#include "ws/held_events.h"

#include <string>

namespace api {

held_events::held_events(web::websocket_ptr connection, std::size_t byte_limit)
    : connection(std::move(connection)), byte_limit(byte_limit) {}

bool held_events::hold(const message_ptr& message, std::uint64_t added_deal) {
  std::lock_guard lock(mutex);
  // After an overflow nothing more goes out: events past a hole would
  // tell the client that it had everything up to them.
  if (overflowed) return true;
  if (released) return added_deal != 0 && added_deal <= covered_up_to;
  bytes += message->size();
  if (bytes > byte_limit) {
    // Whatever came after would reach the client with a hole before it.
    overflowed = true;
    waiting.clear();
    connection->close(std::string(web::send_queue_overflow));
    return true;
  }
  waiting.emplace_back(message, added_deal);
  return true;
}

bool held_events::holding() const {
  std::lock_guard lock(mutex);
  return !released;
}

void held_events::release(std::uint64_t covered, const std::function<void(const message_ptr&)>& send) {
  {
    std::lock_guard lock(mutex);
    covered_up_to = covered;
  }
  for (;;) {
    std::vector<std::pair<message_ptr, std::uint64_t>> batch;
    {
      std::lock_guard lock(mutex);
      if (waiting.empty()) {
        released = true;
        return;
      }
      batch.swap(waiting);
      bytes = 0;
    }
    for (const auto& [message, added_deal] : batch) {
      if (added_deal == 0 || added_deal > covered) send(message);
    }
  }
}

}  // namespace api
