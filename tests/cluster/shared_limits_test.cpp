// Two gateways of one trade server that share their per-login limits in a
// redis-server of the test's own: one login's reads through both stay
// within one budget; while Redis is away each gateway limits on its own, and
// once it is back they share again.

#include "cluster_parts.h"

#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <cmath>
#include <thread>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

// Not the login that a gateway's start reads with.
constexpr std::uint64_t reader = 10002;
// A burst of ten and a token a second: the lease is one token.
constexpr int burst = 10;

struct outcome {
  int served = 0;
  http_reply refusal;
};

// `count` pings of the reader, alternating between the gateways' ports.
outcome ping_through(const std::vector<std::uint16_t>& ports, int count) {
  outcome seen;
  for (int i = 0; i < count; ++i) {
    http_reply reply = call(ports[i % ports.size()], "GET", "/v1/ping", reader);
    if (reply.status == 204) {
      ++seen.served;
    } else {
      seen.refusal = std::move(reply);
    }
  }
  return seen;
}

// Lines of a gateway's log that tell of Redis's state.
long redis_lines(gateway& part, std::string_view state) {
  const auto lines = part.child().output_lines();
  return std::count_if(lines.begin(), lines.end(), [&](const std::string& line) {
    return line.find("redis ") != std::string::npos && line.find(state) != std::string::npos;
  });
}

class gateways_sharing_limits : public ::testing::Test {
 protected:
  // What the gateways may let through together at most since `since`: the
  // burst, what came back meanwhile, and a lease each.
  static int most_shared(std::chrono::steady_clock::time_point since) {
    const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - since).count();
    return burst + static_cast<int>(std::ceil(seconds)) + 2;
  }

  scratch_folder folder;
  redis_server redis;
  trade_server server{folder.path() / "trade-data"};
  environment_map limits{{"KORVEX_REDIS_URL", redis.url()},
                         {"KORVEX_RATE_READS_PER_SEC", "1"},
                         {"KORVEX_RATE_READS_BURST", std::to_string(burst)}};
  gateway first{folder.path() / "gateway-1", server.port(), limits};
  gateway second{folder.path() / "gateway-2", server.port(), limits};
};

TEST_F(gateways_sharing_limits, one_logins_reads_through_two_gateways_share_one_budget) {
  const auto start = std::chrono::steady_clock::now();
  const outcome seen = ping_through({first.port(), second.port()}, 3 * burst);
  EXPECT_GE(seen.served, burst);
  EXPECT_LE(seen.served, most_shared(start)) << "each gateway counted the login on its own";
  EXPECT_EQ(seen.refusal.status, 429u);
  EXPECT_EQ(seen.refusal.header("Retry-After"), "1");
  EXPECT_EQ(seen.refusal.body, R"({"code":10024,"error":"Too many requests"})");
}

TEST_F(gateways_sharing_limits, without_redis_each_gateway_limits_on_its_own_and_they_share_again_once_it_is_back) {
  const auto start = std::chrono::steady_clock::now();
  ASSERT_LE(ping_through({first.port(), second.port()}, 3 * burst).served, most_shared(start));

  redis.stop();
  for (gateway* each : {&first, &second}) {
    ASSERT_TRUE(wait_until([&] { return redis_lines(*each, " is down") == 1; }, patience)) << each->child().output();
  }
  // Each gateway's own bucket, never touched while Redis counted: full.
  const auto outage = std::chrono::steady_clock::now();
  for (gateway* each : {&first, &second}) {
    const int served = ping_through({each->port()}, 2 * burst).served;
    EXPECT_GE(served, burst);
    EXPECT_LE(served, most_shared(outage) - 2);
  }

  // Back, and empty: one full shared bucket, although both gateways' own
  // buckets are spent. The first round left the login's lease called empty
  // until its next token was due, and a lease keeps to the time its store
  // named, so that time passes first (the outage alone may take less).
  std::this_thread::sleep_until(start + 1s);
  redis.start();
  for (gateway* each : {&first, &second}) {
    ASSERT_TRUE(wait_until([&] { return redis_lines(*each, " is up") == 2; }, patience)) << each->child().output();
    EXPECT_EQ(redis_lines(*each, " is down"), 1) << "one line per change of state";
  }
  const auto back = std::chrono::steady_clock::now();
  const int served = ping_through({first.port(), second.port()}, 3 * burst).served;
  EXPECT_GE(served, burst);
  EXPECT_LE(served, most_shared(back));
}

}  // namespace
}  // namespace korvex::test
