/*
 * Runs `pass` over and over on its own thread. Because run calls pause before each pass, even the
 * first pass waits one period. The destructor ends a pending wait at once, but a pass that is
 * already running finishes first.
 */
#include "ws/periodic_loop.h"

#include <spdlog/spdlog.h>

#include <exception>
#include <utility>

namespace api {

periodic_loop::periodic_loop(std::string name, std::chrono::milliseconds period, std::function<void()> pass)
    : name(std::move(name)), period(period), pass(std::move(pass)), thread([this] { run(); }) {}

periodic_loop::~periodic_loop() {
  {
    std::lock_guard lock(mutex);
    // Set under the lock so that pause cannot test the predicate, miss the notify and then sleep
    // the whole period.
    stopping = true;
  }
  wake.notify_all();
  thread.join();
}

bool periodic_loop::pause() {
  std::unique_lock lock(mutex);
  if (period.count() > 0) {
    // Woken early for anything but a stop, it sleeps on to the deadline.
    wake.wait_until(lock, std::chrono::steady_clock::now() + period, [this] { return stopping; });
  }
  return !stopping;
}

void periodic_loop::run() {
  while (pause()) {
    try {
      pass();
    } catch (const std::exception& error) {
      spdlog::error("{} pass error: {}", name, error.what());
    } catch (...) {
      spdlog::error("{} pass error: unknown exception", name);
    }
  }
}

}  // namespace api
