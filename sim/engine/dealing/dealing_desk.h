#pragma once
// The dealing desk: takes dealer requests, gives each an id at once and
// processes them in turn on its own thread after the execution delay. It
// can be told to make the next requests fail with a code, answer late or
// never answer (the control interface uses this to stage faults).

#include "engine/records.h"

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <mutex>
#include <optional>
#include <thread>

namespace sim {

class dealing_desk {
 public:
  // Called for every request that is answered: with a code when the request
  // must fail with it unprocessed, else with nothing.
  using processor = std::function<void(trade_request&, std::optional<MTAPIRES> forced_code)>;

  dealing_desk(std::uint32_t delay_ms, processor process);
  ~dealing_desk();
  dealing_desk(const dealing_desk&) = delete;
  dealing_desk& operator=(const dealing_desk&) = delete;

  // Queues the request and returns its id; nothing once finishing.
  std::optional<std::uint32_t> submit(trade_request request);
  // Takes no new requests and returns once every queued one is processed:
  // as each falls due, and those still waiting after `bound` at once. An
  // accepted request is a promise; it is never dropped (the destructor
  // finishes with no wait).
  void finish(std::chrono::milliseconds bound);
  void fail_next(std::uint32_t count, MTAPIRES code);
  void delay_next(std::uint32_t count, std::uint32_t delay_ms);
  void drop_next(std::uint32_t count);

 private:
  struct queued {
    trade_request request;
    std::optional<MTAPIRES> forced_code;
  };

  void run();

  // Due times are kept on the steady clock, to the microsecond: whole
  // milliseconds of wall-clock time would stretch a 1 ms delay by up to a
  // millisecond, and a wall clock set back would hold every request.
  using clock = std::chrono::steady_clock;

  const std::uint32_t delay_ms_;
  processor process_;
  std::mutex mutex_;
  std::condition_variable changed_;
  std::multimap<clock::time_point, queued> queue_;  // by due time, then arrival
  std::uint32_t next_id_ = 1;
  std::uint32_t fail_count_ = 0;
  MTAPIRES fail_code_ = MT_RET_REQUEST_REJECT;
  std::uint32_t delay_count_ = 0;
  std::uint32_t extra_delay_ms_ = 0;
  std::uint32_t drop_count_ = 0;
  bool finishing_ = false;
  clock::time_point hurry_at_ = clock::time_point::max();  // from then on nothing waits for its due time
  bool processing_ = false;
  bool stopping_ = false;
  std::thread thread_;
};

}  // namespace sim
