#include "limits/login_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvex::limits {
namespace {

constexpr std::int64_t largest_lease = 1000;

std::int64_t nanoseconds(login_limiter::clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::int64_t lease_size(web::rate_limit limit) {
  const double share = std::min(limit.per_second / 10, limit.burst / 16);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(share)), 1, largest_lease);
}

bool login_limiter::lease::take_above(std::int64_t floor) {
  std::int64_t held = tokens.load(std::memory_order_relaxed);
  do {
    if (held <= floor) return false;
  } while (!tokens.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
  return true;
}

login_limiter::login_limiter(web::rate_limit limit, std::shared_ptr<shared_buckets> shared, std::size_t max_keys)
    : local_(limit, max_keys),
      shared_(std::move(shared)),
      lease_size_(lease_size(limit)),
      token_time_(limit.enabled()
                      ? std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1 / limit.per_second))
                      : clock::duration{}),
      leases_(max_keys) {}

bool login_limiter::try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point at,
                             web::bucket_view* view) {
  if (!local_.enabled()) return true;
  // The login's eight bytes are the key: no text to build per request.
  char bytes[sizeof login];
  std::memcpy(bytes, &login, sizeof login);
  const std::string_view key(bytes, sizeof bytes);
  if (!shared_ || !shared_->up()) return local_.try_take(key, retry_after, at, view);

  // Decided under the table's lock; the ask, if any, is handed to the store
  // after it.
  std::shared_ptr<lease> asking;
  const verdict found = leases_.visit(
      key,
      [&](const std::shared_ptr<lease>& cell) {
        bool ask = false;
        const verdict v = take_from(*cell, nanoseconds(at), retry_after, ask);
        if (ask) asking = cell;
        if (view && v == verdict::admitted) *view = view_of(*cell);
        if (view && v == verdict::refused) *view = {0, retry_after};
        return v;
      },
      // A spent lease with nothing out behaves like a new one; a lent one
      // must be paid back.
      [](const lease& cell) { return cell.tokens.load(std::memory_order_relaxed) == 0 && !cell.asking.load(); });
  if (asking) ask(asking, login);
  switch (found) {
    case verdict::admitted:
      return true;
    case verdict::refused:
      return false;
    case verdict::own_bucket:
      break;
  }
  return local_.try_take(key, retry_after, at, view);
}

web::bucket_view login_limiter::view_of(const lease& held) const {
  const std::int64_t remaining =
      std::max<std::int64_t>(0, held.tokens.load(std::memory_order_relaxed)) + held.shared_left.load();
  if (remaining == 0) return {0, token_time_};
  // Full again once the tokens missing have come back at the rate.
  const auto burst = static_cast<std::int64_t>(std::ceil(local_.limit().burst));
  return {remaining, std::max<std::int64_t>(0, burst - remaining) * token_time_};
}

login_limiter::verdict login_limiter::take_from(lease& held, std::int64_t now, clock::duration& retry_after,
                                                bool& ask) const {
  if (held.take_above(0)) {
    // Once half of the lease is spent, so that a steady client never meets
    // a spent lease; not while the bucket is known to be empty, which would
    // ask again for every request of a flood.
    ask = 2 * held.tokens.load(std::memory_order_relaxed) <= lease_size_ &&
          now >= held.empty_until.load(std::memory_order_relaxed) && claims_the_ask(held);
    return verdict::admitted;
  }
  // A bucket the store called empty stays so until the time it named;
  // until then the lease answers for the store.
  if (const std::int64_t until = held.empty_until.load(); now < until) {
    retry_after = std::chrono::nanoseconds(until - now);
    return verdict::refused;
  }
  ask = claims_the_ask(held);
  if (held.unanswered.load()) return verdict::own_bucket;
  if (held.take_above(-lease_size_)) return verdict::admitted;
  retry_after = token_time_;
  return verdict::refused;
}

bool login_limiter::claims_the_ask(lease& held) {
  return !held.asking.load(std::memory_order_relaxed) && !held.asking.exchange(true);
}

void login_limiter::ask(const std::shared_ptr<lease>& held, std::uint64_t login) {
  // Only this ask's answer adds tokens, and requests only take them
  // meanwhile: what comes back fits within one lease.
  const std::int64_t wanted = lease_size_ - held->tokens.load();
  // The lease, not this limiter: the answer may come after the limiter has
  // forgotten the login.
  shared_->take_later(login, wanted, [held](std::optional<grant> answer) {
    held->unanswered = !answer;
    if (answer) held->shared_left = answer->left;
    if (answer && answer->tokens > 0) {
      held->tokens += answer->tokens;
    } else if (answer) {
      held->empty_until = nanoseconds(clock::now()) + answer->retry_after.count();
    }
    held->asking = false;
  });
}

}  // namespace korvex::limits
