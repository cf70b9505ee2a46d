// The trade server's memory of dealer requests: a repeat is never carried
// out twice while it is remembered, settled requests are forgotten by age
// and by count, and one still in progress is never forgotten.

#include "trade_server/request_memory.h"

#include <gtest/gtest.h>

#include <thread>

namespace sim::trade {
namespace {

using namespace std::chrono_literals;

class request_memory_test : public ::testing::Test {
 protected:
  // Admits the request of `key`, handing out engine ids 1, 2, ...; true when
  // it was sent to the engine (new), false for a repeat.
  bool admit(std::uint64_t key) {
    bool sent = false;
    memory_.admit({1000, 7, key}, [&]() -> std::optional<std::uint32_t> {
      sent = true;
      return ++next_id_;
    });
    return sent;
  }
  void settle(std::uint32_t engine_id) {
    trade_request result;
    result.id = engine_id;
    result.result_retcode = MT_RET_REQUEST_DONE;
    ASSERT_TRUE(memory_.settle(result));
  }

  request_memory memory_{60s, 3};
  std::uint32_t next_id_ = 0;
};

TEST_F(request_memory_test, RequestInProgressIsNeverForgottenBySettledOnesPastTheCount) {
  ASSERT_TRUE(admit(1));  // stays in progress
  for (std::uint64_t key = 2; key <= 6; ++key) {
    ASSERT_TRUE(admit(key));
    settle(static_cast<std::uint32_t>(key));
  }
  EXPECT_FALSE(admit(1)) << "an entry in progress was evicted: its repeat would trade twice";
  EXPECT_TRUE(admit(2)) << "settled entries beyond the count are forgotten";
  EXPECT_FALSE(admit(6));
  EXPECT_LE(memory_.held(), 5u);
  // Past its bounds once its result comes: forgotten then.
  settle(1);
  EXPECT_TRUE(admit(1));
}

TEST_F(request_memory_test, NumbersFollowAcceptanceAndRepeatsKeepTheirs) {
  request_memory memory(60s, 10);
  const auto number_of = [&](std::uint64_t key) {
    return memory.admit({1000, 7, key}, [] { return std::optional<std::uint32_t>(1); }).number;
  };
  EXPECT_EQ(number_of(10), 1u);
  EXPECT_EQ(number_of(11), 2u);
  EXPECT_EQ(number_of(10), 1u);
  EXPECT_EQ(memory.accepted(), 2u);
  const auto refused = memory.admit({1000, 7, 12}, [] { return std::optional<std::uint32_t>(); });
  EXPECT_TRUE(refused.refused);
  EXPECT_EQ(memory.accepted(), 2u) << "a refused request is not remembered";
}

TEST_F(request_memory_test, SettledRequestsAreForgottenWithAge) {
  request_memory memory(50ms, 100);
  int sent = 0;
  const auto send = [&] { return std::optional<std::uint32_t>(static_cast<std::uint32_t>(++sent)); };
  memory.admit({1000, 7, 1}, send);
  trade_request result;
  result.id = 1;
  ASSERT_TRUE(memory.settle(result));
  memory.admit({1000, 7, 1}, send);
  EXPECT_EQ(sent, 1);
  std::this_thread::sleep_for(80ms);
  memory.admit({1000, 7, 1}, send);
  EXPECT_EQ(sent, 2) << "remembered past its age";
}

}  // namespace
}  // namespace sim::trade
