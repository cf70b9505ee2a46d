#pragma once
// The idempotency keys of one gateway, in its own memory: the store of a
// gateway that runs alone. Bounded per login and in all; past a bound the
// oldest key whose outcome is settled for good goes first, and a key whose
// request runs or whose outcome may still change never goes: when such keys
// fill the room, a new claim is refused as full.

#include "idempotency/idempotency_store.h"

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <mutex>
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
  struct entry {
    std::string id;  // login and key
    std::uint64_t login = 0;
    clock::time_point created;
    std::string fingerprint;
    std::string owner;
    phase state = phase::running;
    // Running: its deadline. Provisional: when its late window closes.
    clock::time_point until;
    kept_answer answer;
  };
  using entry_list = std::list<entry>;

  // Under the lock: the answer to a claim of a key already there.
  claim_outcome judge(const entry& kept, std::string_view fingerprint, clock::time_point now) const;
  // When the key's outcome stops being able to change; it may be dropped
  // from then on.
  clock::time_point settled_for_good(const entry& kept) const;
  // Under the lock: makes room for a new key of `login`, dropping the
  // oldest key settled for good of the login, then of all, where a bound is
  // reached. False when only live keys fill it.
  bool make_room(std::uint64_t login, clock::time_point now, std::chrono::milliseconds& wait);
  // False, with `wait` set to how long the oldest live key's present state
  // lasts at most.
  bool refuse(const entry& oldest, clock::time_point now, std::chrono::milliseconds& wait) const;
  // Under the lock: the entry of `claimed` if it is still that claim's.
  entry* find(const idempotency_claim& claimed);
  void drop(entry_list::iterator it);

  const idempotency_times times_;
  const bounds limits_;
  const std::function<clock::time_point()> now_;
  mutable std::mutex mutex_;
  entry_list by_age_;  // oldest first
  std::unordered_map<std::string, entry_list::iterator> by_id_;
  std::unordered_map<std::uint64_t, std::deque<entry_list::iterator>> by_login_;  // oldest first
};

}  // namespace api
