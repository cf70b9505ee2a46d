#pragma once
// One kind of per-login limit (trades, or reads): a token bucket per login,
// in the gateway's memory or, with shared buckets, shared by every gateway.
//
// A round trip to the shared store on every request would cost each request
// its wait, so a gateway takes a lease: a few tokens of the login's shared
// bucket at once, spent here without asking, and topped up in the
// background when half of it is spent. No request ever waits for the store:
// the thread that asks is a web I/O thread serving many connections. While
// a lease's top-up is out, a spent lease lends up to one lease more, paid
// back first from what the store grants; a request beyond that is refused
// until the store has answered. The tokens a gateway holds or owes for a
// login therefore never pass one lease, and a login gets, over any stretch
// of time T and through any number G of gateways, at most
// rate x T + burst + G x lease size requests: what the shared bucket gave
// plus what the gateways held or lent when the stretch began.
//
// Lease states: held (tokens > 0), spent (0), lent (below 0, at most one
// lease); at most one ask to the store is out for a lease at a time, and
// only its answer adds tokens. An ask that got no answer (the store as good
// as down for this login) hands the login to the gateway's own bucket until
// an ask is answered again.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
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

  // Takes one token of the login's bucket, never waiting for the store.
  // When there is none, answers false and the time until one may be there.
  // Fills `view` when given: with shared buckets, this gateway's view of
  // the login's shared bucket, which is what its lease holds plus what the
  // store said the bucket held at its last answer (other gateways may have
  // taken some since).
  bool try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point now = clock::now(),
                web::bucket_view* view = nullptr);

  const web::rate_limit& limit() const { return local_.limit(); }

 private:
  // This gateway's part of one login's shared bucket.
  struct lease {
    // Held when positive, lent when negative.
    std::atomic<std::int64_t> tokens{0};
    // An ask to the store is out: only one at a time.
    std::atomic<bool> asking{false};
    // The last ask got no answer: the gateway's own bucket decides.
    std::atomic<bool> unanswered{false};
    // Until then the shared bucket is known to be empty (steady clock, ns).
    std::atomic<std::int64_t> empty_until{0};
    // What the shared bucket held after the store's last grant.
    std::atomic<std::int64_t> shared_left{0};

    // Takes one token unless the lease is at `floor` (0: only held
    // tokens; minus a lease: on credit too).
    bool take_above(std::int64_t floor);
  };

  // What a request found in its lease.
  enum class verdict { admitted, refused, own_bucket };

  // Under the table's lock. `ask` comes out true when this request is to
  // ask the store for the lease.
  verdict take_from(lease& held, std::int64_t now, clock::duration& retry_after, bool& ask) const;
  // What a request admitted from `held` may be told.
  web::bucket_view view_of(const lease& held) const;
  // Marks the lease as asking, unless an ask is out already.
  static bool claims_the_ask(lease& held);
  // Asks the store for what brings the lease back to one lease.
  void ask(const std::shared_ptr<lease>& held, std::uint64_t login);

  web::rate_limiter local_;
  std::shared_ptr<shared_buckets> shared_;
  std::int64_t lease_size_;
  // What a request refused while the store's answer is out waits: a token's
  // time, after which a retry finds the lease topped up or the store slow.
  clock::duration token_time_;
  web::keyed_cells<lease> leases_;
};

}  // namespace korvex::limits
