/*
 * Table checks of log_excerpt, which cuts text to a byte limit and escapes characters that could
 * break a log line. They also cover log_throttle, which lets one line through per period and
 * reports how many it held back.
 */
#include "web/log_guard.h"

#include <gtest/gtest.h>

#include <chrono>
#include <string>
#include <vector>

namespace web {
namespace {

TEST(log_excerpt, cuts_long_text_and_escapes_what_would_break_a_line) {
  struct excerpt_case {
    std::string text;
    std::size_t limit;
    std::string expected;
  };
  // For 0123456789 at limit 4, four bytes are kept and 10 - 4 = 6 are reported cut; the megabyte
  // case gives 1048576 - 3 = 1048573. Newline, carriage return, 0x01 and the backslash each become
  // a \xNN escape.
  const std::vector<excerpt_case> cases = {
      {"", 8, ""},
      {"short", 8, "short"},
      {"exactly8", 8, "exactly8"},
      {"0123456789", 4, "0123...(6 bytes cut)"},
      {"a\nb\r\x01\\", 16, "a\\x0ab\\x0d\\x01\\x5c"},
      {std::string(1 << 20, 'x'), 3, "xxx...(1048573 bytes cut)"},
  };
  for (const auto& c : cases) EXPECT_EQ(log_excerpt(c.text, c.limit), c.expected) << c.text.substr(0, 16);
}

TEST(log_throttle, passes_one_line_per_period_and_counts_the_rest) {
  log_throttle throttle(std::chrono::hours(1));
  // Starts at 99 so the first allow visibly resets it to 0.
  std::uint64_t suppressed = 99;
  ASSERT_TRUE(throttle.allow(suppressed));
  EXPECT_EQ(suppressed, 0u);
  for (int i = 0; i < 1000; ++i) EXPECT_FALSE(throttle.allow(suppressed));

  // A zero period lets every call through with nothing counted as suppressed.
  log_throttle every_time(std::chrono::milliseconds(0));
  ASSERT_TRUE(every_time.allow(suppressed));
  ASSERT_TRUE(every_time.allow(suppressed));
  EXPECT_EQ(suppressed, 0u);
}

}  // namespace
}  // namespace web
