/*
 * Tracks a server's live sessions by raw pointer with weak references, and holds shared references
 * to parked sessions waiting for deferred answers. One mutex guards both maps and the open flag.
 * shutdown_all copies the live sessions under the lock and calls shutdown outside it.
 */
#include "web/session_registry.h"

#include <vector>

namespace web::detail {

void session_registry::add(const std::shared_ptr<session>& s) {
  std::lock_guard lock(mutex_);
  live_.emplace(s.get(), s);
}

void session_registry::remove(session* s) {
  std::lock_guard lock(mutex_);
  live_.erase(s);
}

void session_registry::park(std::shared_ptr<session> s) {
  std::lock_guard lock(mutex_);
  if (open_) parked_.emplace(s.get(), std::move(s));
}

void session_registry::unpark(session* s) {
  std::shared_ptr<session> released;
  std::lock_guard lock(mutex_);
  if (auto it = parked_.find(s); it != parked_.end()) {
    // Destroyed after the lock is released: the destructor removes it.
    released = std::move(it->second);
    parked_.erase(it);
  }
}

void session_registry::shutdown_all() {
  std::vector<std::shared_ptr<session>> sessions;
  {
    std::lock_guard lock(mutex_);
    for (auto& [raw, weak] : live_)
      if (auto s = weak.lock()) sessions.push_back(std::move(s));
  }
  for (auto& s : sessions) s->shutdown();
}

void session_registry::close() {
  // Declared before the lock, released is destroyed after the mutex is freed, so session
  // destructors that call remove can lock it.
  std::unordered_map<session*, std::shared_ptr<session>> released;
  std::lock_guard lock(mutex_);
  open_ = false;
  released.swap(parked_);
}

}  // namespace web::detail
