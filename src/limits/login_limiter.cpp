#include "limits/login_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>

namespace korvex::limits {
namespace {

constexpr std::int64_t largest_lease = 1000;
// How often a request that found the lease empty waits for another's
// answer before it asks the store for its own token.
constexpr int waits_for_others = 3;
// A backstop only: the store answers every request within its own time-out.
constexpr auto longest_wait = std::chrono::seconds(1);

std::int64_t nanoseconds(login_limiter::clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

}  // namespace

std::int64_t lease_size(web::rate_limit limit) {
  const double share = std::min(limit.per_second / 10, limit.burst / 16);
  return std::clamp<std::int64_t>(static_cast<std::int64_t>(std::floor(share)), 1, largest_lease);
}

bool login_limiter::lease::take_one() {
  std::int64_t held = tokens.load(std::memory_order_relaxed);
  do {
    if (held == 0) return false;
  } while (!tokens.compare_exchange_weak(held, held - 1, std::memory_order_relaxed));
  return true;
}

void login_limiter::lease::stop_asking() {
  {
    // Under the mutex, so that a request about to wait cannot miss it.
    std::lock_guard lock(mutex);
    asking = false;
  }
  answered.notify_all();
}

login_limiter::login_limiter(web::rate_limit limit, std::shared_ptr<shared_buckets> shared, std::size_t max_keys)
    : local_(limit, max_keys), shared_(std::move(shared)), lease_size_(lease_size(limit)), leases_(max_keys) {}

bool login_limiter::try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point at) {
  if (!local_.enabled()) return true;
  // The login's eight bytes are the key: no text to build per request.
  char bytes[sizeof login];
  std::memcpy(bytes, &login, sizeof login);
  const request r{login, std::string_view(bytes, sizeof bytes), at, nanoseconds(at), retry_after};
  if (!shared_ || !shared_->up()) return local_.try_take(r.key, retry_after, at);

  // Decided under the table's lock, done after it: a top-up hands work to
  // the store, and the wait for the store blocks.
  enum class next { done, top_up, ask_store };
  std::shared_ptr<lease> held;
  const next step = leases_.visit(
      r.key,
      [&](const std::shared_ptr<lease>& cell) {
        if (!cell->take_one()) {
          held = cell;
          return next::ask_store;
        }
        if (!wants_top_up(*cell, r.now)) return next::done;
        held = cell;
        return next::top_up;
      },
      // An empty lease behaves like a new one.
      [](const lease& cell) { return cell.tokens.load(std::memory_order_relaxed) == 0 && !cell.asking.load(); });
  if (step == next::done) return true;
  if (step == next::top_up) {
    top_up(held, login);
    return true;
  }
  return take_shared(*held, r);
}

bool login_limiter::wants_top_up(lease& held, std::int64_t now) const {
  // Once half of the lease is spent, so that a steady client never waits;
  // not while the bucket is known to be empty, which would ask again for
  // every request of a flood; and only one top-up at a time.
  return 2 * held.tokens.load(std::memory_order_relaxed) <= lease_size_ &&
         now >= held.empty_until.load(std::memory_order_relaxed) && !held.asking.load(std::memory_order_relaxed) &&
         !held.asking.exchange(true);
}

void login_limiter::top_up(const std::shared_ptr<lease>& held, std::uint64_t login) {
  // Tokens only leave the lease while this top-up is out, so what comes back
  // fits within the lease size.
  const std::int64_t wanted = lease_size_ - held->tokens.load();
  if (wanted <= 0) return held->stop_asking();
  // The lease, not this limiter: the answer may come after the limiter has
  // forgotten the login.
  shared_->take_later(login, wanted, [held](std::optional<grant> answer) {
    if (answer && answer->tokens > 0) {
      held->tokens += answer->tokens;
    } else if (answer) {
      held->empty_until = nanoseconds(clock::now()) + answer->retry_after.count();
    }
    held->stop_asking();
  });
}

bool login_limiter::take_shared(lease& held, const request& r) {
  for (int round = 0; round < waits_for_others; ++round) {
    // A bucket the store called empty stays so until the time it named;
    // until then the lease answers for the store.
    if (const std::int64_t until = held.empty_until.load(); r.now < until) {
      r.retry_after = std::chrono::nanoseconds(until - r.now);
      return false;
    }
    if (!held.asking.exchange(true)) {
      auto answer = shared_->take(r.login, lease_size_);
      const bool taken = settle(held, r, answer, true);
      held.stop_asking();
      return taken;
    }
    std::unique_lock lock(held.mutex);
    if (!held.answered.wait_for(lock, longest_wait, [&] { return !held.asking.load(); })) break;
    lock.unlock();
    if (held.take_one()) return true;
  }
  return settle(held, r, shared_->take(r.login, 1), false);
}

bool login_limiter::settle(lease& held, const request& r, std::optional<grant> answer, bool leased) {
  // No answer in time: the store is as good as down for this request.
  if (!answer) return local_.try_take(r.key, r.retry_after, r.at);
  if (answer->tokens > 0) {
    if (leased) held.tokens += answer->tokens - 1;
    return true;
  }
  held.empty_until = r.now + answer->retry_after.count();
  r.retry_after = answer->retry_after;
  return false;
}

}  // namespace korvex::limits
