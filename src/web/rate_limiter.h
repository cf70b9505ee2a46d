#pragma once
// Token buckets per key (a client address, a login), for limits that must
// cost almost nothing on the request path: a look-up under a shared lock and
// one compare-and-swap on the key's own cell.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "web/keyed_cells.h"

namespace web {

struct rate_limit {
  // Tokens added per second; 0 switches the limit off.
  double per_second = 0;
  // Tokens a full bucket holds: the requests a quiet key may send at once.
  double burst = 1;

  bool enabled() const { return per_second > 0; }
};

// What a client may be told of its bucket after a request.
struct bucket_view {
  // Requests the bucket lets through now, without waiting.
  std::int64_t remaining = 0;
  // With some left, the time until the bucket is full again; with none,
  // until the next request is let through (a refusal's Retry-After).
  std::chrono::steady_clock::duration reset{};
};

class rate_limiter {
 public:
  using clock = std::chrono::steady_clock;

  // At most about `max_keys` keys are remembered. A key whose bucket has
  // filled up again is forgotten first (it behaves exactly like a new one);
  // past the bound with every bucket in use, some key is forgotten anyway
  // and starts full: a flood of keys can buy itself one burst each, never
  // more memory.
  explicit rate_limiter(rate_limit limit, std::size_t max_keys = 65536);

  // Takes one token of the key's bucket. When the bucket is empty, answers
  // false and the time until a token is there again. Fills `view` when
  // given.
  bool try_take(std::string_view key, clock::duration& retry_after, clock::time_point now = clock::now(),
                bucket_view* view = nullptr);

  bool enabled() const { return limit_.enabled(); }
  const rate_limit& limit() const { return limit_; }
  std::size_t size() const { return cells_.size(); }

 private:
  // The bucket as one number: the time at which it would be full again
  // (the "theoretical arrival time" of the cell-rate algorithm).
  struct cell {
    std::atomic<std::int64_t> full_at{0};
  };

  bool take(cell& c, std::int64_t now, clock::duration& retry_after, bucket_view* view) const;

  rate_limit limit_;
  std::int64_t interval_ns_;   // time one token takes to come back
  std::int64_t tolerance_ns_;  // how far ahead of now a bucket may run
  keyed_cells<cell> cells_;
};

// "Retry-After" wants whole seconds; never 0, which would invite a retry
// that is refused again.
std::int64_t retry_after_seconds(rate_limiter::clock::duration wait);

}  // namespace web
