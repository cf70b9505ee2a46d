/*
 * Blocks SIGHUP in the process's threads and runs one thread that waits for it with sigtimedwait.
 * The timed wait is also the beat: a signal runs work(true) at once, and a timeout runs
 * work(false).
 */
#include "app/hangup_loop.h"

#include <signal.h>

#include <cerrno>

#include <spdlog/spdlog.h>

namespace korvex {
namespace {

sigset_t hangup_only() {
  sigset_t set;
  sigemptyset(&set);
  sigaddset(&set, SIGHUP);
  return set;
}

}  // namespace

void hold_hangup_signal() {
  const sigset_t set = hangup_only();
  // Only the calling thread's mask changes; threads started afterwards inherit it, which is why
  // this must run before any thread is created.
  pthread_sigmask(SIG_BLOCK, &set, nullptr);
}

hangup_loop::hangup_loop(std::chrono::milliseconds period, std::function<void(bool hangup)> work)
    : period_(period), work_(std::move(work)), thread_([this] { run(); }) {}

hangup_loop::~hangup_loop() {
  stopping_ = true;
  thread_.join();
}

// The wait for the signal is the beat's pause too.
void hangup_loop::run() {
  const sigset_t set = hangup_only();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(period_);
  // A period of 250 ms splits into 0 s and 250000000 ns.
  const timespec pause{static_cast<time_t>(seconds.count()),
                       static_cast<long>(std::chrono::nanoseconds(period_ - seconds).count())};
  while (!stopping_) {
    const int signal = sigtimedwait(&set, nullptr, &pause);
    if (signal == SIGHUP) {
      spdlog::info("SIGHUP: reading the configured files again");
      work_(true);
    } else if (errno == EAGAIN) {
      work_(false);
    }
  }
}

}  // namespace korvex
