#pragma once
// Hears the sentinels announce that a master moved (+switch-master), so
// that the client leaves the old master at once instead of waiting for its
// commands to fail. A thread of its own holds a subscription on one
// sentinel at a time and moves to the next when that one goes away.

#include <atomic>
#include <chrono>
#include <functional>
#include <thread>

#include "redis/sentinel.h"

namespace korvex::redis {

class switch_listener {
 public:
  // `moved` runs on the listener's thread at each switch of the master
  // named in `watched`. A switch told while no sentinel could be reached
  // goes unheard; the client then learns of it from its own commands.
  switch_listener(sentinels watched, std::chrono::milliseconds timeout, std::function<void()> moved);
  // Stops the thread.
  ~switch_listener();
  switch_listener(const switch_listener&) = delete;
  switch_listener& operator=(const switch_listener&) = delete;

 private:
  void listen();
  // Waits for messages on one sentinel until it fails or the listener stops.
  void follow(const endpoint& watcher);
  // Waits up to `span` for the stop; true when it came.
  bool stopped_within(std::chrono::milliseconds span) const;

  const sentinels watched_;
  const std::chrono::milliseconds timeout_;
  const std::function<void()> moved_;
  // Written to end the thread's waits.
  int wake_ = -1;
  std::atomic<bool> stopping_{false};
  std::thread thread_;
};

}  // namespace korvex::redis
