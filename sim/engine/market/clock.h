#pragma once
// Wall-clock time of the simulated server.

#include <chrono>
#include <cstdint>

namespace sim {

inline std::int64_t now_msc() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

}  // namespace sim
