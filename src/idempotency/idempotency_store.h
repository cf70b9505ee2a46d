#pragma once
// Idempotency keys of trading requests: a client that retries a trade with
// the key of its first attempt (after a time-out, a lost connection, a
// restart of its own) gets the first attempt's outcome instead of a second
// trade. The interface of the two stores: the one in the gateway's memory
// (a single gateway) and the one in Redis (every gateway of a fleet).
//
// A key goes through these states: claimed by the request that runs
// ("running", until its trade's time-out and a margin), then settled with
// its answer, final or provisional. A provisional answer (the trade timed
// out, the trade server may still carry it out) leaves the outcome unknown
// until the late verdict replaces it or its window closes. A claim that
// nobody settled by its deadline (its gateway died, or lost the store)
// counts as unknown for the same window, and then as lost: never run again
// within the key's lifetime.

#include <chrono>
#include <cstdint>
#include <functional>
#include <string>
#include <string_view>

namespace api {

// What a keyed request answered: enough to answer a repeat the same way.
struct kept_answer {
  int status = 0;
  std::string content_type;
  std::string body;
};

struct idempotency_times {
  // How long a claimed request may run before its outcome counts as
  // unknown: its trade's time-out and a margin for settling.
  std::chrono::milliseconds running{31000};
  // How long an unknown outcome may still become known.
  std::chrono::milliseconds late_window{std::chrono::minutes(10)};
  // How long a key is kept after its first request.
  std::chrono::milliseconds lifetime{std::chrono::hours(24)};
};

// A key claimed by the request that runs; settling or releasing it names it.
struct idempotency_claim {
  std::uint64_t login = 0;
  std::string key;
  // Tells this claim from a later one of the same key, so that nothing
  // done for this one touches the other.
  std::string owner;
};

struct claim_outcome {
  enum class kind {
    first,        // run the request, then settle or release `claim`
    replay,       // `answer` is the kept answer
    in_progress,  // the first request still runs, for `wait` at most
    unknown,      // its outcome may still become known, within `wait`
    lost,         // its outcome will never be known: answered as a time-out
    mismatch,     // the key was used for another request
    full,         // no room for another key; one may be free after `wait`
    unavailable,  // the store cannot be reached; nothing was claimed
  };
  kind what = kind::unavailable;
  kept_answer answer;
  std::chrono::milliseconds wait{0};
  idempotency_claim claim;
};

class idempotency_store {
 public:
  using claim_handler = std::function<void(claim_outcome)>;
  // Runs once the store has done what it was asked, or could not.
  using done_handler = std::function<void()>;

  virtual ~idempotency_store() = default;

  // Claims `key` of `login` for the request that `fingerprint` identifies.
  // `done` runs exactly once: before claim returns, or later on a thread
  // where it may block as a route handler may.
  virtual void claim(std::uint64_t login, std::string_view key, std::string fingerprint, claim_handler done) = 0;

  // Records the answer of a claimed request; a provisional one is replaced
  // by a later settle, a final one never. `then` (may be empty) runs once
  // the answer is kept or could not be, on any thread, and must be quick.
  virtual void settle(const idempotency_claim& claimed, kept_answer answer, bool provisional, done_handler then) = 0;

  // Gives a claimed key up: its request was refused before it reached the
  // trade server, so a retry may run afresh. `then` as for settle.
  virtual void release(const idempotency_claim& claimed, done_handler then) = 0;
};

// The request as a store compares it: a digest of method, path and body.
std::string request_fingerprint(std::string_view method, std::string_view path, std::string_view body);

// 1 to 64 printable ASCII characters.
bool valid_idempotency_key(std::string_view key);

// A name for a new claim, unique across processes and restarts.
std::string new_claim_owner();

}  // namespace api
