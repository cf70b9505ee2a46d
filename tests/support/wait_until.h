#pragma once
// Polls a condition until it holds or a deadline passes; the default is
// generous so a loaded machine does not fail the tests.

#include <chrono>
#include <functional>
#include <thread>

namespace korvex::test {

inline bool wait_until(const std::function<bool()>& condition,
                       std::chrono::milliseconds deadline = std::chrono::seconds(20)) {
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (!condition()) {
    if (std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return true;
}

}  // namespace korvex::test
