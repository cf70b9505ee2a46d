// The delivery loops' thread: it survives a failing pass, runs passes back
// to back with a period of 0, and stops at once when destroyed, even in the
// middle of a long pause.

#include "ws/periodic_loop.h"

#include "support/log_capture.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <atomic>
#include <stdexcept>

namespace api {
namespace {

using namespace std::chrono_literals;

TEST(periodic_loop_test, a_failing_pass_is_logged_and_the_next_one_runs) {
  const korvex::test::log_capture log;
  std::atomic<int> passes = 0;
  {
    const periodic_loop loop("test loop", 1ms, [&] {
      if (++passes == 1) throw std::runtime_error("boom");
    });
    EXPECT_TRUE(korvex::test::wait_until([&] { return passes >= 3; }));
  }
  EXPECT_THAT(log.lines(), ::testing::Contains("[error] test loop pass error: boom"));
}

TEST(periodic_loop_test, a_period_of_zero_does_not_pause) {
  std::atomic<int> passes = 0;
  const periodic_loop loop("test loop", 0ms, [&] { ++passes; });
  EXPECT_TRUE(korvex::test::wait_until([&] { return passes >= 10000; }));
}

TEST(periodic_loop_test, destruction_ends_a_long_pause_without_another_pass) {
  std::atomic<int> passes = 0;
  {
    const periodic_loop loop("test loop", 24h, [&] { ++passes; });
  }
  EXPECT_EQ(passes, 0);
}

}  // namespace
}  // namespace api
