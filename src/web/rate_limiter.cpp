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

bool rate_limiter::try_take(std::string_view key, clock::duration& retry_after, clock::time_point at) {
  if (!limit_.enabled()) return true;
  const std::int64_t now = nanoseconds(at);
  return cells_.visit(
      key, [&](const auto& c) { return take(*c, now, retry_after); },
      // A full bucket behaves exactly like a new one.
      [now](const cell& c) { return c.full_at.load(std::memory_order_relaxed) <= now; });
}

bool rate_limiter::take(cell& c, std::int64_t now, clock::duration& retry_after) const {
  std::int64_t full_at = c.full_at.load(std::memory_order_relaxed);
  while (true) {
    const std::int64_t start = std::max(full_at, now);
    if (start - now > tolerance_ns_) {
      retry_after = std::chrono::nanoseconds(start - now - tolerance_ns_);
      return false;
    }
    if (c.full_at.compare_exchange_weak(full_at, start + interval_ns_, std::memory_order_relaxed)) return true;
  }
}

std::int64_t retry_after_seconds(rate_limiter::clock::duration wait) {
  auto seconds = std::chrono::ceil<std::chrono::seconds>(wait).count();
  return std::max<std::int64_t>(1, seconds);
}

}  // namespace web
