// Which failed logins count together: each IPv4 address on its own, an IPv6
// address with the rest of its /64 (the block one host or site is given),
// and an IPv4 address the same however it arrives.

#include "trade_server/login_throttle.h"

#include <gtest/gtest.h>

namespace sim::trade {
namespace {

using namespace std::chrono_literals;

TEST(login_throttle, FailuresCountPerIpv4AddressAndPerIpv6Block) {
  struct pair_case {
    const char* first;
    const char* second;
    bool together;
  };
  const pair_case cases[] = {
      {"192.0.2.1", "192.0.2.1", true},
      {"192.0.2.1", "192.0.2.2", false},
      {"2001:db8:1:2::1", "2001:db8:1:2::1", true},
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:ffff:ffff:fffe", true},
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},
      {"2001:db8:1:2::1", "2001:db9:1:2::1", false},
      {"::ffff:192.0.2.1", "192.0.2.1", true},
      {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
  };
  const auto now = login_throttle::clock::now();
  for (const auto& item : cases) {
    SCOPED_TRACE(std::string(item.first) + " then " + item.second);
    login_throttle throttle(nullptr);
    EXPECT_EQ(throttle.failed(boost::asio::ip::make_address(item.first), 1000, now), 100ms);
    // Counted together, the second failure doubles the delay and waits for
    // the first's answer: 100 + 200 ms.
    EXPECT_EQ(throttle.failed(boost::asio::ip::make_address(item.second), 1000, now), item.together ? 300ms : 100ms);
  }

  // A success anywhere in the block starts the block afresh.
  login_throttle throttle(nullptr);
  throttle.failed(boost::asio::ip::make_address("2001:db8:1:2::1"), 1000, now);
  throttle.succeeded(boost::asio::ip::make_address("2001:db8:1:2::2"));
  EXPECT_EQ(throttle.failed(boost::asio::ip::make_address("2001:db8:1:2::1"), 1000, now), 100ms);
}

}  // namespace
}  // namespace sim::trade
