#pragma once
// The per-login token buckets that all gateways share, kept outside any one
// of them (in Redis), so one client spread over several gateways gets the
// rates of one.

#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>

namespace korvex::limits {

// What a bucket gave.
struct grant {
  // Taken, at most as many as asked for; 0 when the bucket was empty.
  std::int64_t tokens = 0;
  // With none taken: how long until the bucket holds a token again.
  std::chrono::nanoseconds retry_after{};
  // What the bucket still held after the take.
  std::int64_t left = 0;
};

class shared_buckets {
 public:
  virtual ~shared_buckets() = default;
  // Whether the store answers now; while it does not, each gateway limits
  // on its own.
  virtual bool up() const = 0;
  // Takes up to `tokens` of the login's bucket in one step, without
  // waiting: `done` hears what was taken later, on a thread of the store's,
  // or nothing when the store did not answer in time.
  virtual void take_later(std::uint64_t login, std::int64_t tokens, std::function<void(std::optional<grant>)> done) = 0;
};

}  // namespace korvex::limits
