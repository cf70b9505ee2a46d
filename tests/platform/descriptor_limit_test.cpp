#include "platform/descriptor_limit.h"

#include <sys/resource.h>

#include <gtest/gtest.h>

namespace korvex::platform {
namespace {

TEST(descriptor_limit, raises_a_lowered_soft_limit_to_the_hard_one) {
  rlimit before{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &before), 0);
  rlimit lowered = before;
  lowered.rlim_cur = before.rlim_max < 64 ? before.rlim_max : 64;
  ASSERT_EQ(setrlimit(RLIMIT_NOFILE, &lowered), 0);

  const auto raised = raise_descriptor_limit();
  ASSERT_TRUE(raised.has_value());
  EXPECT_EQ(raised->soft, static_cast<std::uint64_t>(before.rlim_max));
  EXPECT_EQ(raised->hard, static_cast<std::uint64_t>(before.rlim_max));
  rlimit after{};
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &after), 0);
  EXPECT_EQ(after.rlim_cur, before.rlim_max);
  // A second call finds nothing to raise and says the same.
  EXPECT_EQ(raise_descriptor_limit()->soft, raised->soft);
}

}  // namespace
}  // namespace korvex::platform
