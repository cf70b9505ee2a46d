// A gateway whose Redis answers every command 150 ms late, through a proxy
// that holds each reply back: the shared rate limits' leases are asked for
// off the web I/O threads, so the first reads of 200 logins at once are
// answered without waiting for Redis, a burst of one login beyond its lease
// waits for the top-up without holding a thread, and a login that needs
// nothing from Redis is served throughout as if Redis were quick.

#include "cluster_parts.h"
#include "delaying_proxy.h"

#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <future>
#include <iostream>
#include <optional>
#include <string>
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

// One ping of each login listed, each on a connection of its own, all sent
// before any answer is read.
std::vector<http_reply> pings_at_once(std::uint16_t port, const std::vector<std::uint64_t>& logins) {
  std::vector<std::unique_ptr<http_client>> sent;
  for (const auto login : logins) sent.push_back(sent_call(port, "GET", "/v1/ping", login));
  std::vector<http_reply> replies;
  for (auto& each : sent) replies.push_back(each->read_reply());
  return replies;
}

long answered(const std::vector<http_reply>& replies, unsigned status) {
  return std::count_if(replies.begin(), replies.end(), [&](const http_reply& r) { return r.status == status; });
}

// The bystander's pings, `pause` apart, until `burst` is answered: how long
// each took, sorted; the median and the worst printed.
std::vector<std::chrono::duration<double, std::milli>> bystander_waits(std::uint16_t port,
                                                                       std::future<std::vector<http_reply>>& burst,
                                                                       std::chrono::milliseconds pause) {
  std::vector<std::chrono::duration<double, std::milli>> waits;
  while (burst.wait_for(pause) != std::future_status::ready && waits.size() < 5000) {
    const auto sent = steady::now();
    EXPECT_EQ(call(port, "GET", "/v1/ping", bystander).status, 204u);
    waits.push_back(steady::now() - sent);
  }
  std::sort(waits.begin(), waits.end());
  if (!waits.empty()) {
    std::cout << "bystander pings during the burst: " << waits.size() << ", median " << waits[waits.size() / 2].count()
              << " ms, worst " << waits.back().count() << " ms\n";
  }
  return waits;
}

class slow_redis : public ::testing::Test {
 protected:
  // A gateway with these read limits, its bystander's lease held.
  void start(const std::string& reads_per_second, const std::string& reads_burst) {
    part_.emplace(folder_.path() / "gateway", std::nullopt,
                  environment_map{{"KORVEX_REDIS_URL", "redis://127.0.0.1:" + std::to_string(proxy_.port())},
                                  {"KORVEX_RATE_READS_PER_SEC", reads_per_second},
                                  {"KORVEX_RATE_READS_BURST", reads_burst}});
    ASSERT_TRUE(wait_until([&] { return part_->child().output().find(" is up") != std::string::npos; }, patience))
        << part_->child().output();
    for (int i = 0; i < 3; ++i) {
      ASSERT_EQ(call(port(), "GET", "/v1/ping", bystander).status, 204u);
      std::this_thread::sleep_for(redis_delay);
    }
  }
  std::uint16_t port() { return part_->port(); }

  scratch_folder folder_;
  redis_server redis_;
  delaying_proxy proxy_{redis_.port(), redis_delay};
  std::optional<gateway> part_;
};

TEST_F(slow_redis, the_first_reads_of_many_logins_never_hold_up_another_logins_request) {
  start("500", "1000");
  // Every login's first read sent at once, each on a connection of its own,
  // then their answers read.
  std::vector<std::uint64_t> firsts;
  for (int i = 0; i < logins; ++i) firsts.push_back(first_login + i);
  auto burst = std::async(std::launch::async, [&] { return pings_at_once(port(), firsts); });
  // A ping every 10 ms: well within what a lease topped up every 150 ms
  // carries.
  const auto waits = bystander_waits(port(), burst, 10ms);
  EXPECT_EQ(answered(burst.get(), 204), logins) << "a first read was refused";

  ASSERT_FALSE(waits.empty());
  // A request that waited for Redis on its I/O thread would hold up the
  // bystander by a reply's delay at least, most of the time.
  EXPECT_LT(waits[waits.size() / 2], redis_delay);
  EXPECT_LT(waits.back(), 2s);
}

TEST_F(slow_redis, a_burst_beyond_a_logins_lease_waits_for_the_top_up_and_the_shared_bucket_still_bounds_it) {
  // A lease of five reads; the shared bucket holds forty leases.
  constexpr int rate = 50;
  constexpr int burst = 200;
  constexpr int lease = 5;
  // Twice what the bucket holds: some are refused unless the burst takes
  // four seconds to send.
  constexpr long beyond_count = 2 * burst;
  start(std::to_string(rate), std::to_string(burst));
  constexpr std::uint64_t flooder = first_login;

  const auto began = steady::now();
  auto within = std::async(std::launch::async,
                           [&] { return pings_at_once(port(), std::vector<std::uint64_t>(8 * lease, flooder)); });
  // A ping every 50 ms: the bystander's lease lasts out a top-up's delay.
  const auto waits = bystander_waits(port(), within, 50ms);
  const auto first = within.get();
  EXPECT_EQ(answered(first, 204), 8 * lease) << "a burst the shared bucket holds was refused";
  ASSERT_FALSE(waits.empty());
  EXPECT_LT(waits[waits.size() / 2], redis_delay);
  EXPECT_LT(waits.back(), 2s);

  // Beyond what the shared bucket holds: its rest and what came back
  // meanwhile are let through, and one lease lent; the others are told
  // when to come back.
  const auto beyond = pings_at_once(port(), std::vector<std::uint64_t>(beyond_count, flooder));
  const double seconds = std::chrono::duration<double>(steady::now() - began).count();
  const long admitted = answered(first, 204) + answered(beyond, 204);
  std::cout << "admitted " << admitted << " of " << first.size() + beyond.size() << " in " << seconds << " s\n";
  EXPECT_LE(admitted, burst + rate * seconds + lease);
  EXPECT_GT(answered(beyond, 204), 0);
  EXPECT_GT(answered(beyond, 429), 0);
  EXPECT_EQ(answered(beyond, 204) + answered(beyond, 429), beyond_count);
  for (const auto& reply : beyond) {
    if (reply.status == 429) {
      EXPECT_FALSE(reply.header("Retry-After").empty());
    }
  }
}

}  // namespace
}  // namespace korvex::test
