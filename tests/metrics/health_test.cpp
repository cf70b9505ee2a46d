// The health answers of the operators' listener against the real service,
// the simulator and a redis-server of the test's own: /readyz follows the
// trade server, tells of Redis without turning unready, /livez follows only
// the process.

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <string>

#include "service_under_scrape.h"
#include "support/redis_server.h"
#include "support/sim_control.h"
#include "support/wait_until.h"

namespace korvex {
namespace {

using test::service_under_scrape;

// Waits until /readyz answers `status`; the last answer either way.
test::http_reply readyz_until(const service_under_scrape& service, unsigned status) {
  // The reply is kept outside the lambda, and wait_until's result is dropped, so on timeout
  // callers still get the last answer to check and print.
  test::http_reply reply;
  test::wait_until(
      [&] {
        reply = service.operator_get("/readyz");
        return reply.status == status;
      },
      test::scrape_deadline);
  return reply;
}

// /livez must answer 200 and {"live": true} both while the trade server is connected and after it
// is lost.
void expect_live(const service_under_scrape& service) {
  const auto live = service.operator_get("/livez");
  EXPECT_EQ(live.status, 200u);
  EXPECT_EQ(nlohmann::json::parse(live.body), nlohmann::json({{"live", true}}));
}

TEST(health, readyz_follows_the_trade_server_connection_and_livez_the_process) {
  service_under_scrape service(true);
  ASSERT_TRUE(service.serving()) << service.process().output();
  expect_live(service);
  // /readyz is polled because the trade server connection may come after the port starts
  // answering.
  const auto ready = readyz_until(service, 200);
  ASSERT_EQ(ready.status, 200u) << ready.body;
  EXPECT_EQ(ready.header("Content-Type"), "application/json");
  EXPECT_EQ(nlohmann::json::parse(ready.body), nlohmann::json({{"ready", true}}));

  // The simulator's control interface is reached through the service's folder, where world.json
  // turned control on.
  sim::testing::sim_control control(service.folder());
  control.must({{"cmd", "disconnect"}});
  // Losing the trade server makes the answer 503 with a reason.
  const auto lost = readyz_until(service, 503);
  ASSERT_EQ(lost.status, 503u) << lost.body;
  EXPECT_EQ(nlohmann::json::parse(lost.body),
            nlohmann::json({{"ready", false}, {"reason", "trade server not connected"}}));
  expect_live(service);

  // After reconnecting, readiness must come back on its own.
  control.must({{"cmd", "reconnect"}});
  EXPECT_EQ(readyz_until(service, 200).status, 200u);
}

TEST(health, without_redis_the_service_stays_ready_and_says_it_is_degraded) {
  test::redis_server redis;
  // The test's own Redis is given through the extra settings, which override the good start
  // settings.
  service_under_scrape service(true, {}, {{"KORVEX_REDIS_URL", redis.url()}});
  ASSERT_TRUE(service.serving()) << service.process().output();
  // Waiting for the output to report " is up" makes the first /readyz read come after that report.
  ASSERT_TRUE(test::wait_until([&] { return service.process().output().find(" is up") != std::string::npos; },
                               test::scrape_deadline));
  const auto ready = service.operator_get("/readyz");
  ASSERT_EQ(ready.status, 200u) << ready.body;
  EXPECT_EQ(nlohmann::json::parse(ready.body), nlohmann::json({{"ready", true}}));

  redis.stop();
  // The output is printed on failure to show what the service did say about Redis.
  ASSERT_TRUE(test::wait_until([&] { return service.process().output().find(" is down") != std::string::npos; },
                               test::scrape_deadline))
      << service.process().output();
  const auto degraded = service.operator_get("/readyz");
  // Losing Redis keeps the status at 200; the answer only lists it under degraded.
  ASSERT_EQ(degraded.status, 200u) << degraded.body;
  EXPECT_EQ(nlohmann::json::parse(degraded.body),
            nlohmann::json({{"ready", true}, {"degraded", {"redis not reachable"}}}));
  expect_live(service);
  // The service itself goes on: its rate limits are its own meanwhile.
  EXPECT_EQ(service.call("GET", "/v1/ping").status, 204u);

  redis.start();
  // The whole body is compared, so the degraded key must be gone again, not just the status 200.
  ASSERT_TRUE(test::wait_until(
      [&] {
        return nlohmann::json::parse(service.operator_get("/readyz").body) == nlohmann::json({{"ready", true}});
      },
      test::scrape_deadline));
}

}  // namespace
}  // namespace korvex
