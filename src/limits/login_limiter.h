#pragma once
// One kind of per-login limit (trades, or reads): a token bucket per login,
// in the gateway's memory or, with shared buckets, shared by every gateway.
//
// A round trip to the shared store on every request would cost each request
// its wait, so a gateway takes a lease: a few tokens of the login's shared
// bucket at once, spent here without asking, and topped up in the
// background when half of it is spent. No thread ever waits for the store:
// the thread that asks is a web I/O thread serving many connections. While
// a lease's top-up is out, a spent lease lends up to one lease more, paid
// back first from what the store grants. A request beyond that waits for
// the top-up's answer, holding no thread (take_or_wait; try_take refuses
// it): the answer's tokens serve the waiting requests in their order, and
// when it granted all that was asked while some still wait, the next ask
// covers them too; what the store cannot grant is refused. The tokens a
// gateway holds or owes for a login therefore never pass one lease once the
// waiting requests have theirs, and a login gets, over any stretch of time
// T and through any number G of gateways, at most
// rate x T + burst + G x lease size requests: what the shared bucket gave
// plus what the gateways held or lent when the stretch began.
//
// Lease states: held (tokens > 0), spent (0), lent (below 0, at most one
// lease); at most one ask to the store is out for a lease at a time, only
// its answer adds tokens, and requests wait only while it is out. An ask
// that got no answer (the store as good as down for this login, or slower
// than its command timeout) hands the login, and the requests that waited
// for it, to the gateway's own bucket until an ask is answered again.
// Locks, in this order: the leases' table shard, a lease's waiting_lock, the
// gateway's own buckets.

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string_view>
#include <vector>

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

  // What a request was told.
  struct decision {
    bool admitted = false;
    // When refused: how long until a token may be there.
    clock::duration retry_after{};
    // With shared buckets, this gateway's view of the login's shared
    // bucket: what its lease holds plus what the store said the bucket held
    // at its last answer (other gateways may have taken some since).
    web::bucket_view view;
  };
  // Hears the decision on a request that waited, once, on a thread of the
  // store's.
  using waiter = std::function<void(const decision&)>;

  // Without `shared`, or while it is down, the buckets are this gateway's
  // own. At most about `max_keys` logins are remembered.
  explicit login_limiter(web::rate_limit limit, std::shared_ptr<shared_buckets> shared = nullptr,
                         std::size_t max_keys = 65536);

  // Takes one token of the login's bucket, never waiting for the store.
  // When there is none, answers false and the time until one may be there.
  // Fills `view` when given (see decision::view).
  bool try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point now = clock::now(),
                web::bucket_view* view = nullptr);

  // As try_take, but a request that try_take would refuse while its
  // lease's top-up is out waits for that top-up instead: `wait` is called
  // (under the limiter's locks, so it must only make the waiter), nothing
  // is answered, and the waiter hears the decision once the store has
  // answered, or failed to within its command timeout.
  std::optional<decision> take_or_wait(std::uint64_t login, const std::function<waiter()>& wait,
                                       clock::time_point now = clock::now());

  const web::rate_limit& limit() const { return rules_->local.limit(); }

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
    // The requests waiting for the ask that is out, in their order; an
    // answer hands them their tokens and ends the ask under this lock, so
    // that no request joins them once the ask is over.
    std::mutex waiting_lock;
    std::vector<waiter> waiting;

    // Takes one token unless the lease is at `floor` (0: only held
    // tokens; minus a lease: on credit too).
    bool take_above(std::int64_t floor);
  };

  // What a request found in its lease.
  enum class verdict { admitted, refused, own_bucket, waiting };

  // What the requests and the store's answers share: an answer may come
  // after the limiter, or its table's cell of the login, has gone.
  struct rules : std::enable_shared_from_this<rules> {
    rules(web::rate_limit limit, std::shared_ptr<shared_buckets> shared, std::size_t max_keys);

    // Under the table's lock. `ask` comes out true when this request is to
    // ask the store for the lease; `wait`, when given, makes the waiter of
    // a request that is to wait.
    verdict take_from(lease& held, std::int64_t now, clock::duration& retry_after, bool& ask,
                      const std::function<waiter()>* wait) const;
    // Asks the store for what brings the lease back to one lease, and one
    // token more for each of `waiting` requests.
    void ask(const std::shared_ptr<lease>& held, std::uint64_t login, std::int64_t waiting);
    // The store's answer to an ask of `wanted` tokens.
    void answer(const std::shared_ptr<lease>& held, std::uint64_t login, std::int64_t wanted,
                const std::optional<grant>& given);
    // A waiting request's decision from what the lease holds after an
    // answer; none when the lease has nothing for it.
    std::optional<decision> decide_waiting(lease& held, std::uint64_t login, clock::time_point now);
    // What a request admitted from `held` may be told.
    web::bucket_view view_of(const lease& held) const;
    decision own_bucket(std::uint64_t login, clock::time_point now);

    web::rate_limiter local;
    const std::shared_ptr<shared_buckets> shared;
    const std::int64_t lease_size;
    // What a request refused while the store's answer is out waits: a
    // token's time, after which a retry finds the lease topped up or the
    // store slow.
    const clock::duration token_time;
  };

  // Marks the lease as asking, unless an ask is out already.
  static bool claims_the_ask(lease& held);
  decision take(std::uint64_t login, clock::time_point at, const std::function<waiter()>* wait, bool& waiting);

  std::shared_ptr<rules> rules_;
  web::keyed_cells<lease> leases_;
};

}  // namespace korvex::limits
