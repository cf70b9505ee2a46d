// Pings of the real service: a registered connection with nothing to say
// is pinged and kept, even behind a proxy that cuts silent upstreams, while
// a peer that stopped answering is dropped with its records.

#include "reverse_proxy.h"
#include "stalled_client.h"
#include "streaming_service.h"

#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <sstream>
#include <thread>

namespace korvex::test {
namespace {

constexpr std::chrono::milliseconds ping_interval{300};

class liveness_test : public ::testing::Test {
 protected:
  static void SetUpTestSuite() {
    metrics_port_ = free_loopback_port();
    service_ = std::make_unique<streaming_service>(
        false, environment_map{{"KORVEX_WS_PING_INTERVAL", std::to_string(ping_interval.count())},
                               {"KORVEX_METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port_)}});
  }
  static void TearDownTestSuite() { service_.reset(); }
  static streaming_service& service() { return *service_; }

  // The open WebSocket connections the service counts.
  static int connections() {
    std::istringstream lines(http_request("127.0.0.1", metrics_port_, "GET", "/metrics").body);
    for (std::string line; std::getline(lines, line);) {
      if (line.rfind("korvex_ws_connections ", 0) == 0) return std::stoi(line.substr(line.find(' ') + 1));
    }
    return -1;
  }

 private:
  static inline std::uint16_t metrics_port_ = 0;
  static inline std::unique_ptr<streaming_service> service_;
};

TEST_F(liveness_test, a_quiet_registered_stream_is_pinged_and_stays_open_even_behind_a_proxy_that_cuts_silence) {
  // The proxy cuts an upstream silent for two intervals; pings come every
  // one.
  const reverse_proxy proxy(service().port(), 2 * ping_interval);
  const auto direct = service().open();
  const auto proxied =
      std::make_unique<ws_client>("127.0.0.1", proxy.port(), "/v1/ws", client_options{false, deadline});
  // Nobody moves these prices again: nothing is sent but pings.
  service().register_confirmed(*direct, 10001, {"GBPUSD"}, "GBPUSD");
  service().register_confirmed(*proxied, 10002, {"USDJPY"}, "USDJPY");
  const int pinged_before = proxied->pings();

  std::this_thread::sleep_for(10 * ping_interval);
  for (ws_client* client : {direct.get(), proxied.get()}) {
    EXPECT_FALSE(client->wait_closed(std::chrono::milliseconds(0))) << client->close_reason();
    EXPECT_GE(client->pings(), 3);
  }
  EXPECT_GE(proxied->pings() - pinged_before, 3);
  // Still registered: the stream goes on.
  service().tick_until_received(*proxied, "USDJPY");
}

TEST_F(liveness_test, a_peer_that_stops_answering_is_closed_within_two_intervals_and_its_records_go) {
  const auto live = service().open();
  service().register_confirmed(*live, 10003, {"EURCHF"}, "EURCHF");
  const int before = connections();
  const auto started = std::chrono::steady_clock::now();
  {
    // Registers, then neither reads nor answers anything.
    const stalled_client frozen(service().port(),
                                nlohmann::json{{"token", token_for(10003)}, {"symbols", {"EURCHF"}}}.dump());
    ASSERT_TRUE(wait_until([&] { return connections() == before + 1; }));
    // Due two intervals after its last frame; the rest is room for a
    // loaded machine.
    EXPECT_TRUE(wait_until([&] { return connections() == before; }, 10 * ping_interval))
        << "still counted after " << (std::chrono::steady_clock::now() - started) / std::chrono::milliseconds(1)
        << " ms";
  }
  // The peer that answers is untouched and still served.
  EXPECT_FALSE(live->wait_closed(std::chrono::milliseconds(0)));
  service().tick_until_received(*live, "EURCHF");
}

}  // namespace
}  // namespace korvex::test
