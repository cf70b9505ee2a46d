#pragma once
// SIGHUP, the signal operators send to have files read again, and a steady
// beat for the files watched for changes: one thread runs the work on each
// beat and at once on each SIGHUP, which therefore no longer ends the
// process.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

namespace korvex {

// Blocks SIGHUP in the calling thread and every thread it starts later, so
// that only hangup_loop takes it. Call first in main(), before any thread.
void hold_hangup_signal();

class hangup_loop {
 public:
  // Runs `work(false)` every `period` and `work(true)` on each SIGHUP.
  hangup_loop(std::chrono::milliseconds period, std::function<void(bool hangup)> work);
  // Stops and joins, within one period.
  ~hangup_loop();
  hangup_loop(const hangup_loop&) = delete;
  hangup_loop& operator=(const hangup_loop&) = delete;

 private:
  void run();

  const std::chrono::milliseconds period_;
  const std::function<void(bool)> work_;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvex
