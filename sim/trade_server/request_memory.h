#pragma once
// The trade server's memory of recent dealer requests, so that a request a
// manager sends again (its answer was lost with the connection) is not
// carried out twice. A request is known by who sent it (the manager's login
// and its library's session) and the key that library gave it; the memory
// holds the engine's id for it, its number in the order of acceptance and,
// once there, its result.
//
// Bounded in time and count, and never at the expense of a request still in
// progress: a settled request is forgotten `remember` after it was accepted,
// or once `capacity` requests have been accepted after it, whichever comes
// first. One in progress stays until its result is in (and is forgotten then
// if it is past those bounds). The library learns both bounds and the
// numbers in the handshake and the replies, and re-sends only requests
// within them.

#include "engine/records.h"

#include <chrono>
#include <cstdint>
#include <deque>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace sim::trade {

struct request_origin {
  std::uint64_t login = 0;
  std::uint64_t session = 0;
  std::uint64_t key = 0;
  auto operator<=>(const request_origin&) const = default;
};

class request_memory {
 public:
  using clock = std::chrono::steady_clock;

  request_memory(std::chrono::milliseconds remember, std::size_t capacity);

  struct admission {
    bool refused = false;                 // new, and `send` did not take it
    std::uint64_t number = 0;             // in the order of acceptance, when accepted (now or before)
    std::optional<trade_request> result;  // of a repeat whose result is in
  };

  // A request that is not known is handed to `send`, which queues it and
  // returns the engine's id (or nothing when it refuses it, and then it is
  // not remembered), and then remembered; both under one lock, so its
  // result (settle) always finds it. Exceptions of `send` pass through.
  admission admit(const request_origin& origin, const std::function<std::optional<std::uint32_t>()>& send);

  // The result of the engine's request `id`: kept for repeats, and who sent
  // it returned; nothing for a request the memory does not know.
  std::optional<request_origin> settle(const trade_request& result);

  std::chrono::milliseconds remember() const { return remember_; }
  std::size_t capacity() const { return capacity_; }
  // How many requests have been accepted so far.
  std::uint64_t accepted() const;
  // How many are held now (in progress or settled).
  std::size_t held() const;

 private:
  struct entry {
    std::uint32_t engine_id = 0;
    std::uint64_t number = 0;
    std::optional<trade_request> result;
    bool expired = false;  // past the bounds while in progress: forgotten once settled
  };
  void forget_old(clock::time_point now);

  const std::chrono::milliseconds remember_;
  const std::size_t capacity_;
  mutable std::mutex mutex_;
  std::uint64_t accepted_count_ = 0;
  std::map<request_origin, entry> requests_;
  std::unordered_map<std::uint32_t, request_origin> by_engine_id_;  // those still waiting for a result
  struct accepted_request {
    clock::time_point at;
    std::uint64_t number = 0;
    request_origin origin;
  };
  std::deque<accepted_request> accepted_;  // in order of acceptance, until past the bounds
};

}  // namespace sim::trade
