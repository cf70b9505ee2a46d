/*
 * Checks how address_key groups client addresses for the rate limiter. IPv6 hosts in one /64
 * network share a key, while each IPv4 host, spelled plainly or as an IPv4-mapped IPv6 address,
 * gets its own.
 */
#include "web/address_key.h"

#include <gtest/gtest.h>

#include "web/rate_limiter.h"

namespace web {
namespace {

using boost::asio::ip::make_address;

TEST(address_key, ipv6_hosts_of_one_64_network_share_a_bucket_and_ipv4_hosts_do_not) {
  const struct {
    const char* first;
    const char* second;
    bool shared;
  } cases[] = {
      {"2001:db8:1:2::1", "2001:db8:1:2:ffff:abcd:1234:9", true},  // one /64, another host
      {"2001:db8:1:2::1", "2001:db8:1:3::1", false},               // the next /64
      {"::1", "::2", true},
      {"192.0.2.1", "::ffff:192.0.2.1", true},  // one address, two spellings
      {"192.0.2.1", "192.0.2.2", false},        // IPv4 hosts stay apart
      {"::ffff:192.0.2.1", "::ffff:192.0.2.2", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.first) + " and " + c.second);
    // Each case gets a fresh limiter with a burst of one, so the second take at the same instant
    // succeeds only if the second address maps to a different key.
    rate_limiter limiter({.per_second = 1, .burst = 1});
    const auto t0 = rate_limiter::clock::time_point(std::chrono::seconds(100));
    rate_limiter::clock::duration wait{};
    ASSERT_TRUE(limiter.try_take(address_key(make_address(c.first)), wait, t0));
    EXPECT_EQ(limiter.try_take(address_key(make_address(c.second)), wait, t0), !c.shared);
  }
}

}  // namespace
}  // namespace web
