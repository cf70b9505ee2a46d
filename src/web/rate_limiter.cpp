/*
 * Keeps one atomic time per key: try_take finds or creates the key's cell, and take moves its
 * full_at forward one interval per request with a compare-and-swap, refusing once full_at runs
 * further ahead of now than the tolerance.
 */
#include "web/rate_limiter.h"

#include <algorithm>
#include <cmath>

namespace web {
namespace {

std::int64_t nanoseconds(rate_limiter::clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

rate_limiter::rate_limiter(rate_limit limit, std::size_t max_keys)
    : limit_(limit),
      interval_ns_(limit.enabled() ? static_cast<std::int64_t>(std::llround(1e9 / limit.per_second)) : 0),
      tolerance_ns_(static_cast<std::int64_t>(std::max(0.0, std::ceil(limit.burst) - 1.0)) * interval_ns_),
      cells_(max_keys) {}

bool rate_limiter::try_take(std::string_view key, clock::duration& retry_after, clock::time_point at,
                            bucket_view* view) {
  if (!limit_.enabled()) return true;
  const std::int64_t now = nanoseconds(at);
  return cells_.visit(
      key, [&](const auto& c) { return take(*c, now, retry_after, view); },
      // A full bucket behaves exactly like a new one.
      [now](const cell& c) { return c.full_at.load(std::memory_order_relaxed) <= now; });
}

bool rate_limiter::take(cell& c, std::int64_t now, clock::duration& retry_after, bucket_view* view) const {
  std::int64_t full_at = c.full_at.load(std::memory_order_relaxed);
  while (true) {
    const std::int64_t start = std::max(full_at, now);
    // Example, burst 5 at 10/s: five requests at one instant move full_at to now + 500 ms; the
    // sixth finds start 500 ms ahead, 100 ms past the tolerance, and is told to retry in 100 ms.
    if (start - now > tolerance_ns_) {
      retry_after = std::chrono::nanoseconds(start - now - tolerance_ns_);
      if (view) *view = {0, retry_after};
      return false;
    }
    // A failed swap reloads full_at with the other thread's value, and the loop decides again.
    if (c.full_at.compare_exchange_weak(full_at, start + interval_ns_, std::memory_order_relaxed)) {
      if (view) {
        // The tokens left are the whole intervals the bucket is behind its
        // tolerance; once none are, the next one comes when the bucket is
        // back within it.
        const std::int64_t remaining = (now + tolerance_ns_ - start) / interval_ns_;
        const std::int64_t full_in = start + interval_ns_ - now;
        *view = {remaining, std::chrono::nanoseconds(remaining > 0 ? full_in : full_in - tolerance_ns_)};
      }
      return true;
    }
  }
}

std::int64_t retry_after_seconds(rate_limiter::clock::duration wait) {
  // Rounds up: 100 ms gives 1, 1.2 s gives 2.
  auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return std::max<std::int64_t>(1, seconds);
}

}  // namespace web
