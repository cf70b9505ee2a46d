// Two gateways as managers of one trade server, behind nginx: a trade made
// through either is read and streamed through the other, and an outage of
// the trade server is answered, waited out and healed without restarting a
// gateway.

#include "cluster_parts.h"

#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>

namespace korvex::test {
namespace {

// One login for both tests; each test builds its own fixture, so its trade server and gateways
// start fresh.
constexpr std::uint64_t trader = 10001;

// True when the ticket is among the login's positions as read through that gateway.
bool holds_position(std::uint16_t port, std::uint64_t login, std::uint64_t ticket) {
  const auto positions = read_books(port, login).positions;
  return std::find(positions.begin(), positions.end(), ticket) != positions.end();
}

class two_gateways : public ::testing::Test {
 protected:
  scratch_folder folder;
  trade_server server{folder.path() / "trade-data"};
  gateway first{folder.path() / "gateway-1", server.port()};
  gateway second{folder.path() / "gateway-2", server.port()};
};

TEST_F(two_gateways, a_trade_through_one_gateway_is_read_and_streamed_through_the_other_behind_nginx) {
  front balancer(folder.path(), {first.port(), second.port()});
  const auto stream = registered_stream(balancer.port(), trader);
  // nginx names the gateway serving a request in X-Upstream; the stream's handshake tells which
  // gateway streams.
  const std::string streaming = stream->handshake_header("X-Upstream");
  ASSERT_FALSE(streaming.empty());

  // Round robin: within a few orders one is served by the other gateway.
  std::uint64_t ticket = 0;
  std::string trading;
  // Up to eight orders, stopping at the first served by a gateway other than the streaming one;
  // ticket is that order's id.
  for (int attempt = 0; attempt < 8 && (trading.empty() || trading == streaming); ++attempt) {
    const http_reply placed = call(balancer.port(), "POST", "/v1/orders/market", trader, market_buy());
    ticket = document(placed).value("order_id", std::uint64_t{0});
    trading = placed.header("X-Upstream");
  }
  ASSERT_NE(trading, streaming) << "nginx sent every order to the streaming gateway";

  bool read_elsewhere = false;
  for (int attempt = 0; attempt < 8 && !read_elsewhere; ++attempt) {
    const http_reply read = call(balancer.port(), "GET", "/v1/positions", trader);
    // Reads served by the trading gateway are skipped: the check wants a gateway that did not
    // place the order.
    if (read.header("X-Upstream") == trading) continue;
    read_elsewhere = true;
    const auto positions = document(read);
    EXPECT_TRUE(std::any_of(positions.begin(), positions.end(),
                            [&](const auto& position) { return position.at("id") == ticket; }))
        << "the order " << ticket << " placed through " << trading << " is not read through "
        << read.header("X-Upstream");
  }
  EXPECT_TRUE(read_elsewhere);
  // The stream runs on the gateway that did not trade, so the event has to come from the trade
  // server they share.
  EXPECT_TRUE(receive_until(*stream, position_opened_by(ticket)))
      << "the stream through " << streaming << " did not tell of the order through " << trading;
}

TEST_F(two_gateways, a_stopped_trade_server_is_answered_and_after_its_restart_both_gateways_serve_again) {
  const auto first_stream = registered_stream(first.port(), trader);
  const auto second_stream = registered_stream(second.port(), trader);
  server.stop();

  for (gateway* each : {&first, &second}) {
    // A gateway knows of the outage once its connection has ended.
    ASSERT_TRUE(wait_until([&] { return call(each->port(), "GET", "/v1/positions", trader).status == 400; }, patience));
    // Once positions reads turn to 400, the account read must carry code 10 and "No connection",
    // and a trade must fail with a nonzero code.
    const auto read = nlohmann::json::parse(call(each->port(), "GET", "/v1/account", trader).body);
    EXPECT_EQ(read.value("code", 0), 10);
    EXPECT_EQ(read.value("error", ""), "No connection");
    const http_reply trade = call(each->port(), "POST", "/v1/orders/market", trader, market_buy());
    EXPECT_EQ(trade.status, 400u) << trade.body;
    EXPECT_NE(nlohmann::json::parse(trade.body, nullptr, false).value("code", 0), 0) << trade.body;
    // Ping needs no trade server and the process stays up: the outage is answered, not fatal.
    EXPECT_EQ(call(each->port(), "GET", "/v1/ping", trader).status, 204u);
    EXPECT_TRUE(each->running());
  }

  server.start();
  for (gateway* each : {&first, &second}) {
    // Each gateway reconnects on its own, without a restart; account reads turning to 200 mark it.
    EXPECT_TRUE(wait_until([&] { return call(each->port(), "GET", "/v1/account", trader).status == 200; }, patience));
  }
  for (gateway* trading : {&first, &second}) {
    const auto ticket = document(call(trading->port(), "POST", "/v1/orders/market", trader, market_buy()))
                            .value("order_id", std::uint64_t{0});
    EXPECT_TRUE(holds_position(first.port(), trader, ticket));
    EXPECT_TRUE(holds_position(second.port(), trader, ticket));
    // Streams opened before the outage still report trades made afterwards through either gateway.
    EXPECT_TRUE(receive_until(*first_stream, position_opened_by(ticket))) << ticket;
    EXPECT_TRUE(receive_until(*second_stream, position_opened_by(ticket))) << ticket;
  }
}

}  // namespace
}  // namespace korvex::test
