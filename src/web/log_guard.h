#pragma once
// Guards for log lines that carry what a client sent or that a client can
// cause at will: neither may let one client fill the log.

#include <atomic>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "web/log.h"

namespace web {

// Client text for a log line: at most `limit` bytes of it, and when more
// was sent, a marker saying how much was cut. Bytes outside printable ASCII
// are written as "\xNN" so a line stays one line.
std::string log_excerpt(std::string_view text, std::size_t limit = 256);

// Passes at most one line per period for one cause (a static object per
// call site); the next line that passes tells how many were held back.
// Costs two atomic operations when a line is held back.
class log_throttle {
 public:
  explicit log_throttle(std::chrono::milliseconds period = std::chrono::seconds(1)) : period_(period) {}

  // True when a line may be written now; `suppressed` then holds how many
  // were held back since the last one.
  bool allow(std::uint64_t& suppressed);

 private:
  std::chrono::milliseconds period_;
  std::atomic<std::int64_t> next_ms_{0};
  std::atomic<std::uint64_t> held_{0};
};

// Writes the line through the web log when the throttle lets it pass.
void log_throttled(log_throttle& cause, log_level level, std::string message);

}  // namespace web
