#include "limits/login_limiter.h"

#include <algorithm>
#include <cmath>
#include <cstring>
#include <utility>

namespace korvex::limits {
namespace {

constexpr std::int64_t largest_lease = 1000;

std::int64_t nanoseconds(login_limiter::clock::time_point t) {
  return std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
}

// The login's eight bytes are its key: no text to build per request.
std::string_view key_of(std::uint64_t login, char (&bytes)[sizeof(std::uint64_t)]) {
  std::memcpy(bytes, &login, sizeof login);
  return {bytes, sizeof bytes};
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

login_limiter::rules::rules(web::rate_limit limit, std::shared_ptr<shared_buckets> shared_buckets, std::size_t max_keys)
    : local(limit, max_keys),
      shared(std::move(shared_buckets)),
      lease_size(limits::lease_size(limit)),
      token_time(limit.enabled()
                     ? std::chrono::duration_cast<clock::duration>(std::chrono::duration<double>(1 / limit.per_second))
                     : clock::duration{}) {}

login_limiter::login_limiter(web::rate_limit limit, std::shared_ptr<shared_buckets> shared, std::size_t max_keys)
    : rules_(std::make_shared<rules>(limit, std::move(shared), max_keys)), leases_(max_keys) {}

bool login_limiter::try_take(std::uint64_t login, clock::duration& retry_after, clock::time_point at,
                             web::bucket_view* view) {
  bool waiting = false;
  const decision made = take(login, at, nullptr, waiting);
  retry_after = made.retry_after;
  if (view) *view = made.view;
  return made.admitted;
}

std::optional<login_limiter::decision> login_limiter::take_or_wait(std::uint64_t login,
                                                                   const std::function<waiter()>& wait,
                                                                   clock::time_point at) {
  bool waiting = false;
  const decision made = take(login, at, &wait, waiting);
  if (waiting) return std::nullopt;
  return made;
}

login_limiter::decision login_limiter::take(std::uint64_t login, clock::time_point at,
                                            const std::function<waiter()>* wait, bool& waiting) {
  decision made;
  if (!rules_->local.enabled()) {
    made.admitted = true;
    return made;
  }
  if (!rules_->shared || !rules_->shared->up()) return rules_->own_bucket(login, at);

  // Decided under the table's lock; the ask, if any, is handed to the store
  // after it.
  char bytes[sizeof login];
  std::shared_ptr<lease> asking;
  const verdict found = leases_.visit(
      key_of(login, bytes),
      [&](const std::shared_ptr<lease>& cell) {
        bool ask = false;
        const verdict v = rules_->take_from(*cell, nanoseconds(at), made.retry_after, ask, wait);
        if (ask) asking = cell;
        if (v == verdict::admitted) made.view = rules_->view_of(*cell);
        if (v == verdict::refused) made.view = {0, made.retry_after};
        return v;
      },
      // A spent lease with nothing out behaves like a new one; a lent one
      // must be paid back, and one with requests waiting has an ask out.
      [](const lease& cell) { return cell.tokens.load(std::memory_order_relaxed) == 0 && !cell.asking.load(); });
  if (asking) rules_->ask(asking, login, 0);
  switch (found) {
    case verdict::admitted:
      made.admitted = true;
      return made;
    case verdict::refused:
      return made;
    case verdict::waiting:
      waiting = true;
      return made;
    case verdict::own_bucket:
      break;
  }
  return rules_->own_bucket(login, at);
}

login_limiter::decision login_limiter::rules::own_bucket(std::uint64_t login, clock::time_point now) {
  char bytes[sizeof login];
  decision made;
  made.admitted = local.try_take(key_of(login, bytes), made.retry_after, now, &made.view);
  return made;
}

web::bucket_view login_limiter::rules::view_of(const lease& held) const {
  const std::int64_t remaining =
      std::max<std::int64_t>(0, held.tokens.load(std::memory_order_relaxed)) + held.shared_left.load();
  if (remaining == 0) return {0, token_time};
  // Full again once the tokens missing have come back at the rate.
  const auto burst = static_cast<std::int64_t>(std::ceil(local.limit().burst));
  return {remaining, std::max<std::int64_t>(0, burst - remaining) * token_time};
}

login_limiter::verdict login_limiter::rules::take_from(lease& held, std::int64_t now, clock::duration& retry_after,
                                                       bool& ask, const std::function<waiter()>* wait) const {
  if (held.take_above(0)) {
    // Once half of the lease is spent, so that a steady client never meets
    // a spent lease; not while the bucket is known to be empty, which would
    // ask again for every request of a flood.
    ask = 2 * held.tokens.load(std::memory_order_relaxed) <= lease_size &&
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
  if (held.take_above(-lease_size)) return verdict::admitted;
  if (wait) {
    std::lock_guard lock(held.waiting_lock);
    if (held.asking.load()) {
      held.waiting.push_back((*wait)());
      return verdict::waiting;
    }
  }
  // With an ask of this request's own out, the request waits above; so
  // here the ask that was out has just been answered: what it left decides.
  if (wait) return take_from(held, now, retry_after, ask, nullptr);
  retry_after = token_time;
  return verdict::refused;
}

bool login_limiter::claims_the_ask(lease& held) {
  return !held.asking.load(std::memory_order_relaxed) && !held.asking.exchange(true);
}

void login_limiter::rules::ask(const std::shared_ptr<lease>& held, std::uint64_t login, std::int64_t waiting) {
  // Only this ask's answer adds tokens, and requests only take them
  // meanwhile: what comes back fits within one lease, once the requests
  // waiting have taken theirs.
  const std::int64_t wanted = std::max<std::int64_t>(1, lease_size - held->tokens.load() + waiting);
  // The lease, not the limiter's table: the answer may come after the
  // limiter has forgotten the login.
  shared->take_later(login, wanted, [self = shared_from_this(), held, login, wanted](std::optional<grant> given) {
    self->answer(held, login, wanted, given);
  });
}

void login_limiter::rules::answer(const std::shared_ptr<lease>& held, std::uint64_t login, std::int64_t wanted,
                                  const std::optional<grant>& given) {
  const auto now = clock::now();
  std::vector<std::pair<waiter, decision>> decided;
  std::int64_t still_waiting = 0;
  {
    std::lock_guard lock(held->waiting_lock);
    held->unanswered = !given;
    if (given) held->shared_left = given->left;
    if (given && given->tokens > 0) {
      held->tokens += given->tokens;
    } else if (given) {
      held->empty_until = nanoseconds(now) + given->retry_after.count();
    }
    auto& waiting = held->waiting;
    std::size_t served = 0;
    for (; served < waiting.size(); ++served) {
      auto made = decide_waiting(*held, login, now);
      if (!made) break;
      decided.emplace_back(std::move(waiting[served]), *made);
    }
    waiting.erase(waiting.begin(), waiting.begin() + static_cast<std::ptrdiff_t>(served));
    // Granted in full, the shared bucket may hold more: the next ask covers
    // the requests still waiting. Granted in part, it is spent.
    if (!given || given->tokens < wanted) {
      for (auto& left_over : waiting)
        decided.emplace_back(std::move(left_over), decision{false, token_time, {0, token_time}});
      waiting.clear();
    }
    still_waiting = static_cast<std::int64_t>(waiting.size());
    if (still_waiting == 0) held->asking = false;
  }
  if (still_waiting > 0) ask(held, login, still_waiting);
  // Off the lock: a waiter hands its request back to its connection.
  for (auto& [tell, made] : decided) tell(made);
}

std::optional<login_limiter::decision> login_limiter::rules::decide_waiting(lease& held, std::uint64_t login,
                                                                            clock::time_point now) {
  if (held.unanswered.load()) return own_bucket(login, now);
  if (held.take_above(-lease_size)) return decision{true, {}, view_of(held)};
  if (const auto wait = std::chrono::nanoseconds(held.empty_until.load() - nanoseconds(now)); wait.count() > 0)
    return decision{false, wait, {0, wait}};
  return std::nullopt;
}

}  // namespace korvex::limits
