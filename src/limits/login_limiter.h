#pragma once
// One kind of per-login limit (trades, or reads): a token bucket per login,
// in the gateway's memory or, with shared buckets, shared by every gateway.
//
// A round trip to the shared store on every request would cost each request
// its wait, so a gateway takes a lease: a few tokens of the login's shared
// bucket at once, spent here without asking, and topped up in the
// background when half of it is spent. Only a login whose lease is empty
// waits for the store. A login therefore gets, over any stretch of time T
// and through any number G of gateways, at most rate x T + burst + G x lease
// size requests: what the shared bucket gave plus what the gateways held
// when the stretch began.

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string_view>

#include "limits/shared_buckets.h"
#include "web/keyed_cells.h"
#include "web/rate_limiter.h"

namespace korvex::limits {

// Tokens of one lease: a tenth of a second of the rate and a sixteenth of
// the burst, so that the gateways' leases together stay a small part of what
// a client may send; at least one, and at most 1000 (a millisecond of a
// million requests a second).
std::int64_t lease_size(web::rate_limit limit);

class login_limiter {
 public:
  using clock = web::rate_limiter::clock;

  // Without `shared`, or while it is down, the buckets are this gateway's
  // own. At most about `max_keys` logins are remembered.
  explicit login_limiter(web::rate_limit limit, std::shared_ptr<shared_buckets> shared = nullptr,
                         std::size_t max_keys = 65536);

  // Takes one token of the login's bucket. When it is empty, answers false
  // and the time until a token is there again.
  bool try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point now = clock::now());

  const web::rate_limit& limit() const { return local_.limit(); }

 private:
  // This gateway's part of one login's shared bucket.
  struct lease {
    std::atomic<std::int64_t> tokens{0};
    // A top-up or a lease is being asked for: only one at a time, so the
    // tokens held never pass the lease size. Requests that find the lease
    // empty meanwhile wait for its answer (under the mutex, woken by
    // `answered`).
    std::atomic<bool> asking{false};
    // Until then the shared bucket is known to be empty (steady clock, ns).
    std::atomic<std::int64_t> empty_until{0};
    std::mutex mutex;
    std::condition_variable answered;

    bool take_one();
    void stop_asking();
  };

  // One request, as each step of the way to a token sees it.
  struct request {
    std::uint64_t login;
    std::string_view key;
    clock::time_point at;
    std::int64_t now;
    clock::duration& retry_after;
  };

  // Whether the lease is to be topped up now; if so, it is marked as asking.
  bool wants_top_up(lease& held, std::int64_t now) const;
  void top_up(const std::shared_ptr<lease>& held, std::uint64_t login);
  bool take_shared(lease& held, const request& r);
  // Settles the request with the store's answer: a token granted is the
  // request's, and with `leased` the others granted go into the lease.
  bool settle(lease& held, const request& r, std::optional<grant> answer, bool leased);

  web::rate_limiter local_;
  std::shared_ptr<shared_buckets> shared_;
  std::int64_t lease_size_;
  web::keyed_cells<lease> leases_;
};

}  // namespace korvex::limits
