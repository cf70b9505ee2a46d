#pragma once
// The dealer requests of the session that wait for the trade server's
// verdict: sent on the caller's thread, answered on a library thread. A
// waiting request is an entry in a table, not a waiting thread: its verdict,
// its time-out or the end of the session runs the handler it was sent with.

#include "platform/mt5_api_types.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <deque>
#include <functional>
#include <mutex>
#include <optional>
#include <set>
#include <thread>
#include <tuple>
#include <unordered_map>

namespace korvex {

class dealer_requests {
 public:
  // Sends one request: fills `id` with the library's request id and answers
  // the library's return code.
  using sender = std::function<MTAPIRES(std::uint32_t& id)>;
  // Takes the outcome of a request that was sent: a success code (see
  // is_success_code) with the result ticket, the trade server's failure
  // code, 10012 "Request timeout" or 15 "Server shutdown in progress". It
  // runs on whichever thread ends the wait (the library's, the time-out
  // thread, the stopping one, or the sender's own when the verdict came
  // during the send), never under the table's lock, so it may send again;
  // it must not end the session itself. What it throws is dropped.
  using verdict_handler = std::function<void(MTAPIRES code, std::uint64_t ticket)>;

  static constexpr std::chrono::milliseconds default_timeout{30000};

  explicit dealer_requests(std::chrono::milliseconds timeout = default_timeout) : timeout_ms(timeout.count()) {}
  // Stops.
  ~dealer_requests();
  dealer_requests(const dealer_requests&) = delete;
  dealer_requests& operator=(const dealer_requests&) = delete;

  // How long a request waits for its verdict before it fails with 10012
  // "Request timeout"; requests sent later wait this long.
  void set_timeout(std::chrono::milliseconds timeout) { timeout_ms = timeout.count(); }

  // Sends with `send` without waiting. A refused send (or one that throws)
  // throws a korvex::exception with its code, and `done` never runs;
  // otherwise `done` runs exactly once, possibly before submit returns.
  // After stop() nothing is sent and 15 is thrown.
  // `late`, when given, hears the verdict of a request that `done` was told
  // had timed out, should it still come within `late_window` (the trade
  // server may have carried the request out after all); it runs at most
  // once, and never when the session stops first.
  void submit(const sender& send, verdict_handler done, verdict_handler late = {});

  // How long after its time-out a request's late verdict is still listened
  // for, and how many such requests are remembered at most (oldest go first).
  static constexpr std::chrono::minutes late_window{10};
  static constexpr std::size_t late_bound = 10000;

  // Sends with `send` and blocks until the verdict: the result ticket, or a
  // korvex::exception with the refused send's, the failed request's, the
  // time-out's or the shutdown's code.
  std::uint64_t exchange(const sender& send);

  // A verdict from the library's thread. The first one for a waiting id
  // completes it; repeats and ids that nobody waits for are ignored. Never
  // throws.
  void answer(std::uint32_t id, MTAPIRES code, std::uint64_t ticket) noexcept;

  // Refuses new requests, ends the time-out thread and completes every
  // request still waiting with 15 "Server shutdown in progress". Later calls
  // do nothing.
  void stop() noexcept;

 private:
  using clock = std::chrono::steady_clock;
  // When a request times out, its serial and its id, in the order they
  // fall due.
  using deadline = std::tuple<clock::time_point, std::uint64_t, std::uint32_t>;

  struct waiting {
    verdict_handler done;
    deadline due;
    verdict_handler late;
  };
  // A timed-out request whose late verdict someone still wants.
  struct timed_out {
    verdict_handler late;
    clock::time_point forget_at;
  };
  // A verdict for an id not registered yet, while some send was running.
  struct early_verdict {
    MTAPIRES code;
    std::uint64_t ticket;
    clock::time_point arrived;
  };

  // Ends a send under the lock: registers the request when it was sent, or
  // hands over the verdict that came while it was being sent.
  void end_send(std::uint32_t id, bool sent, verdict_handler& done, verdict_handler& late,
                std::optional<early_verdict>& early);
  // Under the lock: takes the entry of `found` out of both tables.
  waiting take(std::unordered_map<std::uint32_t, waiting>::iterator found);
  // Under the lock: remembers a timed-out request's late handler.
  void keep_timed_out(std::uint32_t id, verdict_handler late);
  // Under the lock.
  void keep_early(std::uint32_t id, MTAPIRES code, std::uint64_t ticket);
  // The time-out thread: fails requests as they fall due.
  void expire_due();
  static void run(const verdict_handler& done, MTAPIRES code, std::uint64_t ticket) noexcept;

  std::atomic<std::chrono::milliseconds::rep> timeout_ms;
  // Every access changes the tables, so one exclusive lock guards them all.
  std::mutex pending_requests_lock;
  std::unordered_map<std::uint32_t, waiting> pending_requests;
  std::set<deadline> deadlines;
  std::unordered_map<std::uint32_t, early_verdict> early_verdicts;
  std::unordered_map<std::uint32_t, timed_out> timed_out_requests;
  // Ids of timed_out_requests in the order they timed out (some may be gone).
  std::deque<std::pair<clock::time_point, std::uint32_t>> timed_out_order;
  std::uint32_t sends_running = 0;
  // Tells a registration from an earlier one under a reused id.
  std::uint64_t next_serial = 0;
  bool stopping = false;
  // Wakes the time-out thread when an earlier deadline comes or on stop.
  std::condition_variable deadlines_changed;
  // Started with the first send, so a session that never trades has no
  // extra thread.
  std::thread expiry;
};

// The return codes with which the trade server reports a request done.
bool is_success_code(MTAPIRES code) noexcept;

}  // namespace korvex
