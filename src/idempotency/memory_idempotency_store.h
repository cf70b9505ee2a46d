#pragma once
// The idempotency keys of one gateway, in its own memory: the store of a
// gateway that runs alone. Bounded per login and in all; past a bound the
// key whose outcome was settled for good first goes, and a key whose
// request runs or whose outcome may still change never goes: when such keys
// fill the room, a new claim is refused as full. Every step takes constant
// time however full the store is: keys wait to be droppable in one queue
// per state, each queue in the order its keys become droppable.

#include "idempotency/idempotency_store.h"

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <list>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <unordered_map>

namespace api {

class memory_idempotency_store final : public idempotency_store {
 public:
  using clock = std::chrono::steady_clock;

  struct bounds {
    std::size_t per_login = 1000;
    std::size_t total = 100'000;
  };

  // `now` reads the clock; tests give their own.
  memory_idempotency_store(idempotency_times times, bounds limits, std::function<clock::time_point()> now = clock::now);

  // Every handler runs before its call returns.
  void claim(std::uint64_t login, std::string_view key, std::string fingerprint, claim_handler done) override;
  void settle(const idempotency_claim& claimed, kept_answer answer, bool provisional, done_handler then) override;
  void release(const idempotency_claim& claimed, done_handler then) override;

  std::size_t size() const;

 private:
  enum class phase { running, provisional, final };
  struct entry;
  using entry_list = std::list<entry>;
  using entry_refs = std::list<entry_list::iterator>;
  // One queue per phase, each in the order its keys' outcomes are settled
  // for good: a running key's when its deadline and window are over (in the
  // order of the claims), a provisional one's when its window closes (in
  // the order of the settles), a final one's at once.
  using drop_queues = std::array<entry_refs, 3>;
  struct login_keys {
    entry_refs by_age;  // oldest first
    drop_queues droppable;
  };
  struct entry {
    std::string id;  // login and key
    std::uint64_t login = 0;
    clock::time_point created;
    std::string fingerprint;
    std::string owner;
    phase state = phase::running;
    // Running: its deadline. Provisional: when its late window closes.
    clock::time_point until;
    kept_answer answer{};
    // Where the entry stands in its login's list and in the queues.
    entry_refs::iterator in_login{};
    entry_refs::iterator in_queue{};
    entry_refs::iterator in_login_queue{};
  };

  // Under the lock: the answer to a claim of a key already there.
  claim_outcome judge(const entry& kept, std::string_view fingerprint, clock::time_point now) const;
  // When the key's outcome stops being able to change; it may be dropped
  // from then on.
  clock::time_point settled_for_good(const entry& kept) const;
  // Under the lock: makes room for a new key of `login`, dropping the key
  // settled for good first of the login, then of all, where a bound is
  // reached. False when only live keys fill it.
  bool make_room(std::uint64_t login, clock::time_point now, std::chrono::milliseconds& wait);
  // The key of `queues` settled for good first, if its time has come.
  std::optional<entry_list::iterator> droppable(const drop_queues& queues, clock::time_point now) const;
  // False, with `wait` set to how long the oldest live key's present state
  // lasts at most.
  bool refuse(const entry& oldest, clock::time_point now, std::chrono::milliseconds& wait) const;
  // Under the lock: the entry of `claimed` if it is still that claim's.
  entry* find(const idempotency_claim& claimed);
  // Puts the entry at the back of its phase's queues, or takes it out.
  void enqueue(entry_list::iterator it);
  void dequeue(entry_list::iterator it);
  void drop(entry_list::iterator it);

  const idempotency_times times_;
  const bounds limits_;
  const std::function<clock::time_point()> now_;
  mutable std::mutex mutex_;
  entry_list by_age_;  // oldest first
  std::unordered_map<std::string, entry_list::iterator> by_id_;
  std::unordered_map<std::uint64_t, login_keys> by_login_;
  drop_queues droppable_;
};

}  // namespace api
