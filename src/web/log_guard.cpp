/*
 * Escapes and cuts client text for log lines, and thins out lines of one cause: log_throttled
 * checks the level first, then asks the cause's throttle, and adds the held-back count to the line
 * that passes.
 */
#include "web/log_guard.h"

namespace web {

std::string log_excerpt(std::string_view text, std::size_t limit) {
  static constexpr char hex[] = "0123456789abcdef";
  std::string out;
  std::string_view shown = text.substr(0, limit);
  out.reserve(shown.size() + 32);
  for (unsigned char c : shown) {
    // The backslash is escaped too, so every "\x" in the output comes from here; byte 0x0a becomes
    // "\x0a".
    if (c >= 0x20 && c < 0x7f && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out.append("\\x");
      out.push_back(hex[c >> 4]);
      out.push_back(hex[c & 0xf]);
    }
  }
  // Example: 300 bytes with limit 256 end in "...(44 bytes cut)".
  if (text.size() > shown.size()) out.append("...(" + std::to_string(text.size() - shown.size()) + " bytes cut)");
  return out;
}

bool log_throttle::allow(std::uint64_t& suppressed) {
  using namespace std::chrono;
  auto now = duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
  auto next = next_ms_.load(std::memory_order_relaxed);
  // Only one of several threads racing past the same deadline wins the swap; with a 1000 ms
  // period, a pass at 5000 sets 6000, and every call before that is counted.
  if (now < next || !next_ms_.compare_exchange_strong(next, now + period_.count(), std::memory_order_relaxed)) {
    held_.fetch_add(1, std::memory_order_relaxed);
    return false;
  }
  suppressed = held_.exchange(0, std::memory_order_relaxed);
  return true;
}

void log_throttled(log_throttle& cause, log_level level, std::string message) {
  if (!log_enabled(level)) return;
  std::uint64_t suppressed = 0;
  if (!cause.allow(suppressed)) return;
  if (suppressed > 0) message += " (" + std::to_string(suppressed) + " like it held back)";
  log(level, std::move(message));
}

}  // namespace web
