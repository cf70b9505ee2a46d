// A stream that outlives its gateway: a client streams an account's deals
// through one gateway while orders execute, that gateway is killed with
// SIGKILL, orders go on, and the client resumes through the other gateway
// of the same trade server from the last deal it saw.

#include "cluster_parts.h"

#include "http/sign_token.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace korvex::test {
namespace {

bool is_deal_added(const nlohmann::json& message) {
  return message.value("type", "") == "deal" && message.value("action", "") == "add";
}

std::uint64_t deal_id(const nlohmann::json& message) { return message["value"]["id"].get<std::uint64_t>(); }

// Market buys of one account through one gateway, one after another, until
// stopped or 300 of them.
class buying {
 public:
  buying(std::uint16_t port, std::uint64_t login)
      : thread_([this, port, login] {
          for (int i = 0; i < 300 && !stop_; ++i) {
            if (call(port, "POST", "/v1/orders/market", login, market_buy()).status == 200) ++done_;
          }
        }) {}
  ~buying() { finish(); }
  int done() const { return done_; }
  void finish() {
    stop_ = true;
    if (thread_.joinable()) thread_.join();
  }

 private:
  std::atomic<bool> stop_{false};
  std::atomic<int> done_{0};
  std::thread thread_;
};

TEST(stream_through_a_killed_gateway, resumes_through_the_other_with_every_deal_of_the_gap_once) {
  constexpr std::uint64_t trader = 10001;
  scratch_folder folder;
  trade_server server(folder.path() / "trade-data");
  gateway doomed(folder.path() / "gateway-a", server.port());
  gateway survivor(folder.path() / "gateway-b", server.port());
  const std::size_t deals_before = read_books(survivor.port(), trader).deal_ids.size();

  // Each deal's arrivals: through the first gateway, in the catch-up, or
  // live after it.
  std::map<std::uint64_t, std::string> arrived;
  std::uint64_t last_seen = 0;
  buying orders(survivor.port(), trader);
  {
    const auto stream = registered_stream(doomed.port(), trader);
    while (arrived.size() < 10) {
      const auto deal = receive_until(*stream, is_deal_added);
      ASSERT_TRUE(deal) << "no deal through the first gateway";
      arrived[deal_id(*deal)] += "[first gateway]";
      last_seen = deal_id(*deal);
    }
    doomed.kill();
  }
  // Orders go on while the client is away.
  const int done_at_kill = orders.done();
  while (orders.done() < done_at_kill + 20) std::this_thread::yield();

  ws_client resumed("127.0.0.1", survivor.port(), "/v1/ws", client_options{false, patience});
  resumed.send_text(nlohmann::json{{"token", api::sign_token(trader, "korvex-test", "korvex-test-key")},
                                   {"symbols", nlohmann::json::array()},
                                   {"resume", {{"after_deal", last_seen}}}}
                        .dump());
  const auto marker = receive_until(resumed, [&](const nlohmann::json& message) {
    if (is_deal_added(message)) arrived[deal_id(message)] += "[catch-up]";
    return message.value("type", "") == "resumed" || message.value("type", "") == "gap";
  });
  ASSERT_TRUE(marker);
  EXPECT_EQ((*marker)["type"], "resumed") << marker->dump();
  orders.finish();
  // Everything executed is in the history now; the last deal comes live.
  const books after = read_books(survivor.port(), trader);
  expect_consistent(after, trader);
  const std::uint64_t newest = after.deal_ids.back();
  if (arrived.find(newest) == arrived.end()) {
    ASSERT_TRUE(receive_until(resumed, [&](const nlohmann::json& message) {
      if (is_deal_added(message)) arrived[deal_id(message)] += "[live]";
      return arrived.contains(newest);
    }));
  }

  const std::uint64_t first_seen = arrived.begin()->first;
  std::size_t expected = 0;
  for (std::size_t i = deals_before; i < after.deal_ids.size(); ++i) {
    const std::uint64_t id = after.deal_ids[i];
    if (id < first_seen) continue;  // before the stream had registered
    ++expected;
    const auto times = arrived.find(id);
    const std::string ways = times == arrived.end() ? "" : times->second;
    EXPECT_EQ(std::count(ways.begin(), ways.end(), '['), 1) << "deal " << id << " arrived " << ways;
  }
  EXPECT_GE(expected, 30u);
  EXPECT_EQ(arrived.size(), expected);
}

}  // namespace
}  // namespace korvex::test
