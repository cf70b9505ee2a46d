#pragma once
// The revocations of a fleet, kept in its Redis so that every gateway
// refuses a revoked token within a beat of the revocation: a hash of fields
// and the second each is kept until, and a version that every revocation
// changes. Each gateway asks on every beat whether the version moved and
// reads the whole hash only when it did.
//
// While Redis cannot be reached the list last read stays in force (refusing
// every token would stop the fleet for an outage of a side store) and a
// revocation is refused with store_error.

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>

#include "redis/client.h"
#include "revocation/revocation_store.h"

namespace korvex::revocation {

class redis_revocations final : public revocation_store {
 public:
  using clock = std::function<std::int64_t()>;  // seconds since 1970

  redis_revocations(std::shared_ptr<redis::client> redis, publisher publish, clock now);

  // Waits for Redis's answer (at most the client's command time-out); not
  // from a reply handler of the client.
  void revoke(const entry& added) override;
  // Sends the version check unless one is still out; the reply publishes.
  void refresh() override;

 private:
  // Takes a reply of the check: the version and, when it moved, the hash.
  void take(const std::optional<redis::reply>& answer);
  void note_reachable(bool reachable);

  const std::shared_ptr<redis::client> redis_;
  const publisher publish_;
  const clock now_;
  std::atomic<bool> checking_{false};
  std::mutex lock_;
  // What the published list was read at; none read yet at start.
  std::optional<std::string> version_;
  std::shared_ptr<const revocation_list> list_ = std::make_shared<const revocation_list>();
  bool unreachable_ = false;
};

}  // namespace korvex::revocation
