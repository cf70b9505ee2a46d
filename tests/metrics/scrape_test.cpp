// Runs the real service with the metrics listener on, makes traffic and
// reads the figures back the way a monitoring system does.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <chrono>
#include <nlohmann/json.hpp>
#include <string>

#include "service_under_scrape.h"
#include "support/sim_control.h"
#include "support/ws_client.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testing::HasSubstr;
using testing::Not;

using test::figure;
using test::patient;
using test::samples;
using test::service_under_scrape;
// The same generous deadline is used for exits as for scrapes.
constexpr auto deadline = test::scrape_deadline;

// Keys must match the exposition text exactly, labels in the order method, route, status, because
// samples are keyed by everything before the value.
std::string requests_key(const std::string& method, const std::string& route, const std::string& status) {
  return "korvex_http_requests_total{method=\"" + method + "\",route=\"" + route + "\",status=\"" + status + "\"}";
}

// Counters are read as differences from the before scrape, since the service's start may already
// have moved some of them.
TEST(metrics_scrape, figures_move_with_requests_trades_and_websocket_traffic) {
  service_under_scrape service(true);
  ASSERT_TRUE(service.serving()) << service.process().output() << service.process().errors();

  const auto reply = service.scrape_reply();
  ASSERT_EQ(reply.status, 200u);
  // This Content-Type is the Prometheus text format, version 0.0.4.
  EXPECT_EQ(reply.header("Content-Type"), "text/plain; version=0.0.4; charset=utf-8");
  const samples before =
      service.scrape_until([](const samples& taken) { return figure(taken, "korvex_trade_server_connected") == 1; });
  EXPECT_EQ(figure(before, "korvex_trade_server_connected"), 1);

  // A WebSocket client registers first, so that the trade's events reach it.
  test::ws_client stream("127.0.0.1", service.port(), "/v1/ws");
  // substr(7) drops the "Bearer " prefix of the Authorization header, leaving the bare token.
  stream.send_text(nlohmann::json{
      {"token", service_under_scrape::authorized()[0].second.substr(7)},
      {"symbols",
       {"EURUSD"}}}.dump());
  const samples registered = service.scrape_until([&](const samples& taken) {
    return figure(taken, "korvex_ws_registrations_total") > figure(before, "korvex_ws_registrations_total");
  });
  // A single registration must raise the counter by exactly one, and the gauge counts one open
  // connection.
  EXPECT_EQ(figure(registered, "korvex_ws_registrations_total") - figure(before, "korvex_ws_registrations_total"), 1);
  EXPECT_EQ(figure(registered, "korvex_ws_connections"), 1);

  for (int i = 0; i < 3; ++i) ASSERT_EQ(service.call("GET", "/v1/ping").status, 204u);
  // An unknown path is counted under the route label "unmatched" with its 404.
  ASSERT_EQ(service.call("GET", "/v1/nowhere").status, 404u);
  const auto order =
      service.call("POST", "/v1/orders/market",
                   R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})");
  ASSERT_EQ(order.status, 200u) << order.body;

  // The trade's events reach the registered connection at the next pass.
  const samples after = service.scrape_until([&](const samples& taken) {
    return figure(taken, "korvex_ws_messages_sent_total") > figure(registered, "korvex_ws_messages_sent_total");
  });
  // figure gives 0 for an absent key, so a sample first written after before counts from zero.
  const auto moved = [&](const std::string& key) { return figure(after, key) - figure(before, key); };
  EXPECT_EQ(moved(requests_key("GET", "/v1/ping", "204")), 3);
  EXPECT_GE(moved("korvex_http_request_duration_seconds_count{method=\"GET\",route=\"/v1/ping\"}"), 3);
  // The 404 from /v1/nowhere shows under "unmatched", not under its path.
  EXPECT_EQ(moved(requests_key("GET", "unmatched", "404")), 1);
  EXPECT_EQ(moved(requests_key("POST", "/v1/orders/market", "200")), 1);
  // The market order's verdict is counted under its code, 10009.
  EXPECT_EQ(moved("korvex_dealer_verdicts_total{code=\"10009\"}"), 1);
  EXPECT_EQ(figure(after, "korvex_dealer_timeouts_total"), 0);
  // With the order answered, no trade may still be in flight and no dealer call may have timed
  // out.
  EXPECT_EQ(figure(after, "korvex_trades_in_flight"), 0);
  EXPECT_GT(moved("korvex_ws_bytes_sent_total"), 0);
  // The scrapes themselves are not counted among the service's requests.
  EXPECT_EQ(figure(after, requests_key("GET", "unmatched", "200")), 0);

  stream.close();
  // The gauge drops back to 0 once the server sees the close, so it is polled.
  const samples closed =
      service.scrape_until([](const samples& taken) { return figure(taken, "korvex_ws_connections") == 0; });
  EXPECT_EQ(figure(closed, "korvex_ws_connections"), 0);
  EXPECT_EQ(figure(closed, "korvex_ws_slow_consumer_closes_total"), 0);

  // The trade server going away shows at once.
  sim::testing::sim_control control(service.folder());
  control.must({{"cmd", "disconnect"}});
  const samples lost =
      service.scrape_until([](const samples& taken) { return figure(taken, "korvex_trade_server_connected") == 0; });
  EXPECT_EQ(figure(lost, "korvex_trade_server_connected"), 0);
}

// Each target is tried with and without a valid token; neither may reach the figures or the health
// answers.
TEST(metrics_scrape, the_public_port_never_serves_the_figures_nor_the_health_answers) {
  service_under_scrape service(true);
  ASSERT_TRUE(service.serving()) << service.process().output();
  for (const char* target : {"/metrics", "/livez", "/readyz"}) {
    for (const auto& headers : {test::header_list{}, service_under_scrape::authorized()}) {
      const auto reply = test::http_request("127.0.0.1", service.port(), "GET", target, headers, {}, patient);
      // Besides the status, the body must hold no metric name and no readiness answer.
      EXPECT_NE(reply.status, 200u) << target;
      EXPECT_THAT(reply.body, Not(HasSubstr("korvex_"))) << target;
      EXPECT_THAT(reply.body, Not(HasSubstr("ready"))) << target;
    }
  }
  // And the metrics port serves nothing but the figures.
  EXPECT_EQ(test::http_request("127.0.0.1", service.metrics_port(), "GET", "/v1/ping", {}, {}, patient).status, 404u);
  EXPECT_EQ(test::http_request("127.0.0.1", service.metrics_port(), "GET", "/static/x", {}, {}, patient).status, 404u);
}

TEST(metrics_scrape, the_listener_is_off_without_the_setting) {
  service_under_scrape service(false);
  ASSERT_TRUE(service.serving()) << service.process().output();
  // The metrics port was reserved but not given to the service, so nothing listens on it and the
  // request throws; the two-second deadline keeps this short.
  EXPECT_THROW(test::http_request("127.0.0.1", service.metrics_port(), "GET", "/metrics", {}, {}, {false, 2s}),
               std::runtime_error);
  // The start output lists metrics_addr with an empty value when the setting is absent.
  EXPECT_THAT(service.process().output(), HasSubstr("metrics_addr: \n"));
  EXPECT_THAT(service.process().output(), Not(HasSubstr("/metrics")));
}

TEST(metrics_scrape, an_address_that_cannot_be_listened_on_stops_the_start) {
  // A missing port, a port above 65535 and an octet above 255 must each stop the start.
  for (const std::string address : {"no-port-here", "127.0.0.1:99999", "256.0.0.1:9100"}) {
    SCOPED_TRACE(address);
    service_under_scrape service(true, address);
    // The service must exit with code 1 and name the metrics listener in its output.
    EXPECT_EQ(service.process().wait_for_exit(deadline), 1);
    EXPECT_THAT(service.process().output(), HasSubstr("metrics listener error: "));
  }
}

}  // namespace
}  // namespace korvex
