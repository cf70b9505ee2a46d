#pragma once
// The live events of one registration while its catch-up runs: they wait
// here, so that the client gets what it missed before anything newer, and
// then follow the catch-up's marker in the order they came. An added deal
// the catch-up covered (the client had it, or the catch-up sent it) is not
// sent again, whether its notification came during the catch-up or, late,
// after it: a trade server's notifications may trail its history. What
// waits is bounded: past the bound the connection is closed as a slow
// consumer's would be, and a client that resumes again loses nothing.

#include "web/websocket.h"

#include <cstddef>
#include <cstdint>
#include <functional>
#include <mutex>
#include <utility>
#include <vector>

namespace api {

class held_events {
 public:
  using message_ptr = web::websocket_connection::message_ptr;

  // Holding starts now, for `connection`, up to `byte_limit` bytes.
  held_events(web::websocket_ptr connection, std::size_t byte_limit);

  // Whether the caller must not send `message` (an added deal's when
  // `added_deal` is its ticket, otherwise 0): true while holding, for it is
  // kept here, and afterwards for an added deal the catch-up covered; true
  // for everything once the hold overflowed and closed the connection.
  bool hold(const message_ptr& message, std::uint64_t added_deal);
  bool holding() const;
  // The catch-up covered every deal of the login up to the ticket
  // `covered`. Sends what was held through `send`, in order, but the deals
  // added up to that ticket, and stops holding once nothing waits. `send`
  // runs without the lock (it may wait for the client to read), so events
  // that come meanwhile are held behind the rest, and the delivery loops
  // never wait for this client. What `send` throws leaves the rest held.
  void release(std::uint64_t covered, const std::function<void(const message_ptr&)>& send);

 private:
  mutable std::mutex mutex;
  const web::websocket_ptr connection;
  const std::size_t byte_limit;
  std::size_t bytes = 0;
  bool released = false;
  bool overflowed = false;
  std::uint64_t covered_up_to = 0;
  std::vector<std::pair<message_ptr, std::uint64_t>> waiting;
};

}  // namespace api
