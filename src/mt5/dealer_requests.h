#pragma once
// The dealer requests of the session that wait for the trade server's
// verdict: sent on the caller's thread, answered on a library thread.

#include "platform/mt5_api_types.h"

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <future>
#include <mutex>
#include <optional>
#include <unordered_map>

namespace korvex {

class dealer_requests {
 public:
  // Sends one request: fills `id` with the library's request id and answers
  // the library's return code.
  using sender = std::function<MTAPIRES(std::uint32_t& id)>;

  static constexpr std::chrono::milliseconds default_timeout{30000};

  explicit dealer_requests(std::chrono::milliseconds timeout = default_timeout) : timeout_ms(timeout.count()) {}
  dealer_requests(const dealer_requests&) = delete;
  dealer_requests& operator=(const dealer_requests&) = delete;

  // How long a request waits for its verdict before it fails with 10012
  // "Request timeout".
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ms = timeout.count(); }

  // Sends with `send` and blocks until the verdict: the result ticket, or a
  // korvex::exception with the refused send's or the failed request's code.
  // A verdict that comes while `send` is still running is kept for it.
  std::uint64_t exchange(const sender& send);

  // A verdict from the library's thread. The first one for a waiting id
  // completes it; repeats and ids that nobody waits for are ignored. Never
  // throws.
  void answer(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) noexcept;

 private:
  using clock = std::chrono::steady_clock;

  struct waiting {
    std::promise<std::uint64_t> promise;
    bool answered = false;  // the promise was taken by the first verdict
  };
  // A verdict for an id not registered yet, while some send was running.
  struct early_verdict {
    MTAPIRES code;
    std::uint64_t ticket;
    clock::time_point arrived;
  };

  // Ends a send under the lock: registers the request when it was sent, or
  // hands over the verdict that came while it was being sent.
  std::future<std::uint64_t> end_send(std::uint32_t id, bool sent, std::optional<early_verdict>& early);
  std::uint64_t await(std::uint32_t id, std::future<std::uint64_t> verdict);
  // Under the lock.
  void keep_early(std::uint32_t id, MTAPIRES code, std::uint64_t ticket);

  std::atomic<std::chrono::milliseconds::rep> timeout_ms;
  // Every access changes the tables (taking a promise is a change too), so
  // one exclusive lock guards them all.
  std::mutex pending_requests_lock;
  std::unordered_map<std::uint32_t, waiting> pending_requests;
  std::unordered_map<std::uint32_t, early_verdict> early_verdicts;
  std::uint32_t sends_running = 0;
};

// The return codes with which the trade server reports a request done.
bool is_success_code(MTAPIRES code) noexcept;

}  // namespace korvex
