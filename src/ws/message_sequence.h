#pragma once
// The numbering of one connection's messages, for a client that asked for
// it: every message the connection is sent carries "seq", one more than
// the one before, from 1; and once nothing has been sent for the heartbeat
// period, a heartbeat is, numbered like the rest. A client that sees every
// number, and a heartbeat at least every period, knows its stream is
// complete and alive. Numbering and queueing happen under one lock, so the
// numbers reach the connection in order whichever loop sends.

#include "web/websocket.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <mutex>
#include <string>

namespace api {

class message_sequence {
 public:
  using clock = std::chrono::steady_clock;

  // The quiet period starts now.
  explicit message_sequence(std::chrono::milliseconds heartbeat);
  // A new registration may choose another period.
  void set_heartbeat(std::chrono::milliseconds heartbeat);

  // Queues `event`, an event message as the fan-out serialises it for
  // every connection (its first key "action"), with the next number.
  // Returns the bytes queued.
  std::size_t send(web::websocket_connection& connection, const std::string& event);
  // Queues {"type": "heartbeat", "value": {"time_msc": <server time>}} with
  // the next number when nothing has been sent since `now` minus the
  // period.
  void heartbeat_if_quiet(web::websocket_connection& connection, clock::time_point now);

 private:
  std::mutex mutex;
  std::uint64_t last = 0;
  clock::time_point last_sent;
  std::chrono::milliseconds heartbeat;
};

}  // namespace api
