/*
 * Keeps idempotency keys in memory under one mutex. Each entry lives in the age-ordered list
 * by_age_. That list is indexed by id in by_id_, per login in by_login_, and per state in the
 * droppable queues, both global and per login. claim first purges entries past their lifetime. It
 * then judges an existing key, or makes room by dropping an entry whose outcome is settled for
 * good. If nothing can be dropped, it answers full with a wait. settle and release reach an entry
 * only through its owner, and every handler runs after the lock is released.
 */
#include "idempotency/memory_idempotency_store.h"

#include <utility>

namespace api {
namespace {

// Login 42 with key "a b" gives "42 a b". The login has no spaces, so the first space always
// separates the two parts.
std::string id_of(std::uint64_t login, std::string_view key) {
  std::string id = std::to_string(login);
  id.push_back(' ');
  id.append(key);
  return id;
}

std::chrono::milliseconds until(memory_idempotency_store::clock::time_point end,
                                memory_idempotency_store::clock::time_point now) {
  // Rounded up, so 0.2 ms left is reported as 1 ms and a pending wait never reads as 0.
  return std::chrono::ceil<std::chrono::milliseconds>(end - now);
}

}  // namespace

memory_idempotency_store::memory_idempotency_store(idempotency_times times, bounds limits,
                                                   std::function<clock::time_point()> now)
    : times_(times), limits_(limits), now_(std::move(now)) {}

void memory_idempotency_store::claim(std::uint64_t login, std::string_view key, std::string fingerprint,
                                     claim_handler done) {
  claim_outcome outcome;
  {
    const std::lock_guard lock(mutex_);
    const auto now = now_();
    while (!by_age_.empty() && now - by_age_.front().created >= times_.lifetime) drop(by_age_.begin());
    std::string id = id_of(login, key);
    if (const auto found = by_id_.find(id); found != by_id_.end()) {
      outcome = judge(*found->second, fingerprint, now);
    } else if (!make_room(login, now, outcome.wait)) {
      outcome.what = claim_outcome::kind::full;
    } else {
      outcome.what = claim_outcome::kind::first;
      outcome.claim = {login, std::string(key), new_claim_owner()};
      const auto added = by_age_.insert(by_age_.end(), entry{.id = id,
                                                             .login = login,
                                                             .created = now,
                                                             .fingerprint = std::move(fingerprint),
                                                             .owner = outcome.claim.owner,
                                                             .until = now + times_.running});
      by_id_.emplace(std::move(id), added);
      // This creates the login's record if it is absent. enqueue looks it up with at(), so it must
      // exist first.
      entry_refs& of_login = by_login_[login].by_age;
      added->in_login = of_login.insert(of_login.end(), added);
      enqueue(added);
    }
  }
  // Called outside the lock, so a handler that calls settle or release on this store does not
  // block on mutex_.
  done(std::move(outcome));
}

claim_outcome memory_idempotency_store::judge(const entry& kept, std::string_view fingerprint,
                                              clock::time_point now) const {
  claim_outcome outcome;
  if (kept.fingerprint != fingerprint) {
    outcome.what = claim_outcome::kind::mismatch;
  } else if (const auto settled = settled_for_good(kept); now >= settled) {
    outcome.what = kept.state == phase::running ? claim_outcome::kind::lost : claim_outcome::kind::replay;
    outcome.answer = kept.answer;
  } else if (kept.state == phase::running && now < kept.until) {
    outcome.what = claim_outcome::kind::in_progress;
    outcome.wait = until(kept.until, now);
  } else {
    outcome.what = claim_outcome::kind::unknown;
    outcome.wait = until(settled, now);
  }
  return outcome;
}

memory_idempotency_store::clock::time_point memory_idempotency_store::settled_for_good(const entry& kept) const {
  switch (kept.state) {
    case phase::running:
      return kept.until + times_.late_window;
    case phase::provisional:
      return kept.until;
    case phase::final:
      break;
  }
  return clock::time_point::min();
}

bool memory_idempotency_store::make_room(std::uint64_t login, clock::time_point now, std::chrono::milliseconds& wait) {
  // The per-login bound is checked before the total one, and each drops at most one entry. Neither
  // ever drops an entry whose outcome could still change.
  if (const auto of_login = by_login_.find(login);
      of_login != by_login_.end() && of_login->second.by_age.size() >= limits_.per_login) {
    const auto found = droppable(of_login->second.droppable, now);
    if (!found) return refuse(*of_login->second.by_age.front(), now, wait);
    drop(*found);
  }
  if (!by_age_.empty() && by_age_.size() >= limits_.total) {
    const auto found = droppable(droppable_, now);
    if (!found) return refuse(by_age_.front(), now, wait);
    drop(*found);
  }
  return true;
}

std::optional<memory_idempotency_store::entry_list::iterator> memory_idempotency_store::droppable(
    const drop_queues& queues, clock::time_point now) const {
  std::optional<entry_list::iterator> first;
  // Only queue fronts are compared. Among the fronts already settled for good, the earliest wins,
  // so a final entry, whose time is min, is dropped first whenever one exists.
  for (const entry_refs& queue : queues) {
    if (queue.empty() || now < settled_for_good(*queue.front())) continue;
    if (!first || settled_for_good(*queue.front()) < settled_for_good(**first)) first = queue.front();
  }
  return first;
}

bool memory_idempotency_store::refuse(const entry& oldest, clock::time_point now,
                                      std::chrono::milliseconds& wait) const {
  // The client is told to return when the oldest entry can next change: at its running deadline,
  // or when it settles for good.
  const bool runs = oldest.state == phase::running && now < oldest.until;
  wait = until(runs ? oldest.until : settled_for_good(oldest), now);
  return false;
}

void memory_idempotency_store::settle(const idempotency_claim& claimed, kept_answer answer, bool provisional,
                                      done_handler then) {
  {
    const std::lock_guard lock(mutex_);
    if (entry* kept = find(claimed); kept != nullptr && kept->state != phase::final) {
      // dequeue uses the current state to find the queue, so it must come before the state
      // changes. enqueue then files the entry under its new state.
      const auto it = by_id_.at(kept->id);
      dequeue(it);
      kept->answer = std::move(answer);
      kept->state = provisional ? phase::provisional : phase::final;
      // A settled answer is kept droppable only after a full late window from now.
      kept->until = now_() + times_.late_window;
      enqueue(it);
    }
  }
  if (then) then();
}

void memory_idempotency_store::release(const idempotency_claim& claimed, done_handler then) {
  {
    const std::lock_guard lock(mutex_);
    // Only a running claim is given up; a settled answer stays.
    if (entry* kept = find(claimed); kept != nullptr && kept->state == phase::running) drop(by_id_.at(kept->id));
  }
  if (then) then();
}

memory_idempotency_store::entry* memory_idempotency_store::find(const idempotency_claim& claimed) {
  const auto found = by_id_.find(id_of(claimed.login, claimed.key));
  // A claim with another owner of the same key gets nullptr, so a stale claim cannot touch a newer
  // one.
  if (found == by_id_.end() || found->second->owner != claimed.owner) return nullptr;
  return &*found->second;
}

void memory_idempotency_store::enqueue(entry_list::iterator it) {
  const auto state = static_cast<std::size_t>(it->state);
  entry_refs& queue = droppable_[state];
  it->in_queue = queue.insert(queue.end(), it);
  entry_refs& login_queue = by_login_.at(it->login).droppable[state];
  it->in_login_queue = login_queue.insert(login_queue.end(), it);
}

void memory_idempotency_store::dequeue(entry_list::iterator it) {
  const auto state = static_cast<std::size_t>(it->state);
  droppable_[state].erase(it->in_queue);
  by_login_.at(it->login).droppable[state].erase(it->in_login_queue);
}

void memory_idempotency_store::drop(entry_list::iterator it) {
  // The steps run in this order because dequeue needs the login record and it->id. Erasing it from
  // by_age_ invalidates the iterator, so that comes last.
  dequeue(it);
  const auto of_login = by_login_.find(it->login);
  of_login->second.by_age.erase(it->in_login);
  if (of_login->second.by_age.empty()) by_login_.erase(of_login);
  by_id_.erase(it->id);
  by_age_.erase(it);
}

std::size_t memory_idempotency_store::size() const {
  const std::lock_guard lock(mutex_);
  return by_age_.size();
}

}  // namespace api
