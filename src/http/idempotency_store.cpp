/*
 * Remembers one answer per login and idempotency key, so that a repeated request is replayed
 * rather than run again. Entries sit in by_age_ oldest first, found by id through by_id_ and per
 * login through by_login_'s queues, all under mutex_. The first claim of a key gets a ticket and
 * must settle or abandon it. Later claims replay the answer, are refused on a different
 * fingerprint, or wait and are called when it settles. Entries expire after the lifetime and are
 * evicted oldest first at the per-login or total bound.
 */
#include "http/idempotency_store.h"

#include <openssl/sha.h>

#include <optional>
#include <utility>

namespace api {

// Shared by the store's entry and the claimant's ticket, so a ticket still settles after its entry
// was dropped.
struct idempotency_store::ticket::state {
  std::string id;  // login and key
  std::mutex mutex;
  std::string fingerprint;
  std::optional<kept_answer> answer;
  bool provisional = false;
  std::vector<waiter> waiters;
};

void idempotency_store::ticket::settle(kept_answer answer, bool provisional) const {
  std::vector<waiter> waiters;
  {
    std::lock_guard lock(state_->mutex);
    // A final answer is never replaced; a provisional one may be.
    if (state_->answer && !state_->provisional) return;
    state_->answer = answer;
    state_->provisional = provisional;
    // Waiters are taken out under the lock and called after it, each exactly once.
    waiters.swap(state_->waiters);
  }
  for (auto& w : waiters) w(answer);
}

idempotency_store::idempotency_store(bounds limits) : limits_(limits) {}

idempotency_store::claim_result idempotency_store::claim(std::uint64_t login, std::string_view key,
                                                         std::string_view fingerprint, waiter on_answer,
                                                         kept_answer& answer, ticket& claimed, clock::time_point now) {
  // Login 42 and key "abc" give "42 abc".
  std::string id = std::to_string(login);
  id.push_back(' ');
  id.append(key);

  std::shared_ptr<ticket::state> found;
  {
    std::lock_guard lock(mutex_);
    // An expired key is purged before the lookup, so its next claim starts fresh.
    drop_expired(now);
    if (auto it = by_id_.find(id); it != by_id_.end()) {
      found = it->second->state;
    } else {
      auto state = std::make_shared<ticket::state>();
      state->id = id;
      state->fingerprint = fingerprint;
      auto& of_login = by_login_[login];
      if (!of_login.empty() && of_login.size() >= limits_.per_login) drop(of_login.front());
      if (!by_age_.empty() && by_age_.size() >= limits_.total) drop(by_age_.begin());
      auto entry_it = by_age_.insert(by_age_.end(), entry{id, login, now, state});
      by_id_.emplace(std::move(id), entry_it);
      by_login_[login].push_back(entry_it);
      claimed.state_ = std::move(state);
      return claim_result::first;
    }
  }
  // The shared pointer keeps this state alive if another claim drops the entry once mutex_ is
  // released.
  std::lock_guard lock(found->mutex);
  if (found->fingerprint != fingerprint) return claim_result::mismatch;
  if (found->answer) {
    answer = *found->answer;
    return claim_result::replay;
  }
  // Only a waiting claim keeps on_answer; it is not called on the other results.
  found->waiters.push_back(std::move(on_answer));
  return claim_result::waiting;
}

void idempotency_store::abandon(const ticket& claimed, const kept_answer& answer) {
  {
    std::lock_guard lock(mutex_);
    // The state must match: an entry already evicted and claimed anew by the same key is left
    // alone.
    if (auto it = by_id_.find(claimed.state_->id); it != by_id_.end() && it->second->state == claimed.state_) {
      // Not necessarily the oldest of its login: take it out of the middle.
      auto& of_login = by_login_[it->second->login];
      std::erase(of_login, it->second);
      if (of_login.empty()) by_login_.erase(it->second->login);
      by_age_.erase(it->second);
      by_id_.erase(it);
    }
  }
  claimed.settle(answer);
}

void idempotency_store::drop_expired(clock::time_point now) {
  while (!by_age_.empty() && now - by_age_.front().created >= limits_.lifetime) drop(by_age_.begin());
}

// Entries are dropped oldest first, both overall and per login, so the one
// dropped is always at the front of its login's queue.
void idempotency_store::drop(entry_list::iterator it) {
  auto of_login = by_login_.find(it->login);
  of_login->second.pop_front();
  if (of_login->second.empty()) by_login_.erase(of_login);
  by_id_.erase(it->id);
  by_age_.erase(it);
}

std::size_t idempotency_store::size() const {
  std::lock_guard lock(mutex_);
  return by_age_.size();
}

// The raw 32-byte SHA-256 of "METHOD path\nbody".
std::string request_fingerprint(std::string_view method, std::string_view path, std::string_view body) {
  std::string request;
  request.reserve(method.size() + path.size() + body.size() + 2);
  request.append(method).append(" ").append(path).append("\n").append(body);
  std::string digest(SHA256_DIGEST_LENGTH, '\0');
  SHA256(reinterpret_cast<const unsigned char*>(request.data()), request.size(),
         reinterpret_cast<unsigned char*>(digest.data()));
  return digest;
}

// Accepts 1 to 64 printable ASCII characters.
bool valid_idempotency_key(std::string_view key) {
  if (key.empty() || key.size() > 64) return false;
  for (unsigned char c : key)
    if (c < 0x20 || c > 0x7e) return false;
  return true;
}

}  // namespace api
