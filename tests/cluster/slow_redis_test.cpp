// A gateway whose Redis answers every command 150 ms late, through a proxy
// that holds each reply back: the shared rate limits' leases are asked for
// off the web I/O threads, so the first reads of 200 logins at once are
// answered without waiting for Redis, and a login that needs nothing from
// it is served throughout as if Redis were quick.

#include "cluster_parts.h"
#include "delaying_proxy.h"

#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <thread>
#include <vector>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;
using steady = std::chrono::steady_clock;

constexpr auto redis_delay = 150ms;
constexpr int logins = 200;
constexpr std::uint64_t first_login = 20001;
// Its lease is held before the burst begins.
constexpr std::uint64_t bystander = 10002;

TEST(slow_redis, the_first_reads_of_many_logins_never_hold_up_another_logins_request) {
  scratch_folder folder;
  redis_server redis;
  delaying_proxy proxy(redis.port(), redis_delay);
  gateway part(folder.path() / "gateway", std::nullopt,
               {{"KORVEX_REDIS_URL", "redis://127.0.0.1:" + std::to_string(proxy.port())},
                {"KORVEX_RATE_READS_PER_SEC", "500"},
                {"KORVEX_RATE_READS_BURST", "1000"}});
  ASSERT_TRUE(wait_until([&] { return part.child().output().find(" is up") != std::string::npos; }, patience))
      << part.child().output();
  for (int i = 0; i < 3; ++i) {
    ASSERT_EQ(call(part.port(), "GET", "/v1/ping", bystander).status, 204u);
    std::this_thread::sleep_for(redis_delay);
  }

  // Every login's first read sent at once, each on a connection of its own,
  // then their answers read.
  auto burst = std::async(std::launch::async, [&] {
    std::vector<std::unique_ptr<http_client>> sent;
    for (int i = 0; i < logins; ++i) sent.push_back(sent_call(part.port(), "GET", "/v1/ping", first_login + i));
    std::vector<unsigned> statuses;
    for (auto& each : sent) statuses.push_back(each->read_reply().status);
    return statuses;
  });
  std::vector<std::chrono::duration<double, std::milli>> waits;
  // A ping every 10 ms: well within what a lease topped up every 150 ms
  // carries.
  while (burst.wait_for(10ms) != std::future_status::ready && waits.size() < 5000) {
    const auto sent = steady::now();
    ASSERT_EQ(call(part.port(), "GET", "/v1/ping", bystander).status, 204u);
    waits.push_back(steady::now() - sent);
  }
  const auto statuses = burst.get();
  EXPECT_EQ(std::count(statuses.begin(), statuses.end(), 204u), logins) << "a first read was refused";

  ASSERT_FALSE(waits.empty());
  std::sort(waits.begin(), waits.end());
  const auto median = waits[waits.size() / 2];
  const auto worst = waits.back();
  std::cout << "bystander pings during the burst: " << waits.size() << ", median " << median.count() << " ms, worst "
            << worst.count() << " ms\n";
  // A request that waited for Redis on its I/O thread would hold up the
  // bystander by a reply's delay at least, most of the time.
  EXPECT_LT(median, redis_delay);
  EXPECT_LT(worst, 2s);
}

}  // namespace
}  // namespace korvex::test
