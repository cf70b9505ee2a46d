#pragma once
// Kept answers of trading requests that carried an "Idempotency-Key", so a
// client that retries (after a time-out, a lost connection, a double click)
// gets the first request's outcome instead of a second trade.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <deque>
#include <functional>
#include <list>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>
#include <vector>

namespace api {

// What a keyed request answered: enough to answer a repeat the same way.
struct kept_answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

class idempotency_store {
 public:
  using clock = std::chrono::steady_clock;
  using waiter = std::function<void(const kept_answer&)>;

  struct bounds {
    std::chrono::seconds lifetime = std::chrono::hours(24);
    std::size_t per_login = 1000;
    std::size_t total = 100'000;
  };

  // The claim of the first request with a key; settling it records the
  // answer and answers every repeat that waits for it. It stays valid after
  // the key was dropped from the store (then only the waiters hear of it).
  class ticket {
   public:
    // `provisional`: the answer may still change (a trade answered "Request
    // timeout" whose verdict can arrive later); a later settle replaces it.
    // A final answer is never replaced.
    void settle(kept_answer answer, bool provisional = false) const;
    bool valid() const { return state_ != nullptr; }

   private:
    friend class idempotency_store;
    struct state;
    std::shared_ptr<state> state_;
  };

  enum class claim_result {
    first,     // run the request, then settle the ticket
    replay,    // `answer` holds the kept answer
    waiting,   // the first is still running; the waiter gets its answer
    mismatch,  // the key was used for another request
  };

  explicit idempotency_store(bounds limits);
  idempotency_store() : idempotency_store(bounds{}) {}

  // `fingerprint` identifies the request (method, path and body). For
  // `first`, `claimed` is the ticket to settle; for `waiting`, `on_answer` is
  // kept and called once, on the thread that settles.
  claim_result claim(std::uint64_t login, std::string_view key, std::string_view fingerprint, waiter on_answer,
                     kept_answer& answer, ticket& claimed, clock::time_point now = clock::now());

  // Gives the key up again: its request was refused before it reached the
  // trade server, so a retry may run afresh. Waiters hear `answer`.
  void abandon(const ticket& claimed, const kept_answer& answer);

  std::size_t size() const;

 private:
  struct entry {
    std::string id;  // login and key
    std::uint64_t login = 0;
    clock::time_point created;
    std::shared_ptr<ticket::state> state;
  };
  using entry_list = std::list<entry>;

  void drop_expired(clock::time_point now);
  void drop(entry_list::iterator it);

  bounds limits_;
  mutable std::mutex mutex_;
  entry_list by_age_;  // oldest first
  std::unordered_map<std::string, entry_list::iterator> by_id_;
  std::unordered_map<std::uint64_t, std::deque<entry_list::iterator>> by_login_;  // oldest first
};

// The request as the store compares it: a digest of method, path and body.
std::string request_fingerprint(std::string_view method, std::string_view path, std::string_view body);

// 1 to 64 printable ASCII characters.
bool valid_idempotency_key(std::string_view key);

}  // namespace api
