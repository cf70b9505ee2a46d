// Processes killed with SIGKILL in the middle of trading: whatever was
// answered 200 is still there after a restart, nothing is booked twice and
// every balance is its start plus its deals.

#include "cluster_parts.h"

#include "http/sign_token.h"
#include "support/sim_control.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <set>
#include <thread>

namespace korvex::test {
namespace {

using namespace std::chrono_literals;

// Market orders from several accounts at once, each account on a kept-alive
// connection of its own, until stopped, until the gateway is gone, or 400
// orders each.
class order_stream {
 public:
  order_stream(std::uint16_t port, const std::vector<std::uint64_t>& logins) {
    for (const auto login : logins) {
      threads_.emplace_back([this, port, login, &kept = tickets_[login]] { place(port, login, kept); });
    }
  }
  ~order_stream() { finish(); }

  std::size_t answered() const { return answered_; }

  void finish() {
    stop_ = true;
    for (auto& thread : threads_) {
      if (thread.joinable()) thread.join();
    }
  }

  // The tickets of the orders answered 200, by login; read after finish().
  const std::map<std::uint64_t, std::vector<std::uint64_t>>& tickets() const { return tickets_; }

 private:
  void place(std::uint16_t port, std::uint64_t login, std::vector<std::uint64_t>& kept) {
    http_client client("127.0.0.1", port, client_options{false, patience});
    const header_list headers = {
        {"Authorization", "Bearer " + api::sign_token(login, "korvex-test", "korvex-test-key")},
        {"Content-Type", "application/json"}};
    for (int sent = 0; sent < 400 && !stop_; ++sent) {
      try {
        const http_reply reply = client.request("POST", "/v1/orders/market", headers, market_buy());
        if (reply.status != 200) continue;
        kept.push_back(nlohmann::json::parse(reply.body).at("order_id").get<std::uint64_t>());
        ++answered_;
      } catch (const std::runtime_error&) {
        return;  // the gateway is gone
      }
    }
  }

  std::atomic<bool> stop_{false};
  std::atomic<std::size_t> answered_{0};
  std::map<std::uint64_t, std::vector<std::uint64_t>> tickets_;
  std::vector<std::thread> threads_;
};

// Accounts with money for hundreds of small positions.
const std::vector<std::uint64_t> traders = {10001, 10002, 10004, 10010};
constexpr std::size_t orders_before_the_kill = 200;

void expect_every_answered_order_kept(std::uint16_t port, const order_stream& orders) {
  std::size_t kept = 0;
  for (const auto& [login, tickets] : orders.tickets()) {
    const books account = read_books(port, login);
    expect_consistent(account, login);
    const std::set<std::uint64_t> dealt(account.deal_orders.begin(), account.deal_orders.end());
    for (const auto ticket : tickets) {
      EXPECT_TRUE(dealt.count(ticket)) << "order " << ticket << " of " << login << " was answered 200 and is lost";
    }
    kept += tickets.size();
  }
  EXPECT_GE(kept, orders_before_the_kill);
}

TEST(killed_mid_stream, every_order_answered_by_an_embedded_gateway_survives_its_restart) {
  scratch_folder folder;
  gateway service(folder.path() / "data", std::nullopt);
  order_stream orders(service.port(), traders);
  ASSERT_TRUE(wait_until([&] { return orders.answered() >= orders_before_the_kill; }, patience));
  service.kill();
  orders.finish();

  service.start();
  expect_every_answered_order_kept(service.port(), orders);
}

TEST(killed_mid_stream, every_order_answered_through_a_trade_server_survives_its_restart) {
  scratch_folder folder;
  trade_server server(folder.path() / "trade-data");
  gateway service(folder.path() / "gateway", server.port());
  order_stream orders(service.port(), traders);
  ASSERT_TRUE(wait_until([&] { return orders.answered() >= orders_before_the_kill; }, patience));
  server.kill();
  orders.finish();

  server.start();
  ASSERT_TRUE(
      wait_until([&] { return call(service.port(), "GET", "/v1/account", traders[0]).status == 200; }, patience));
  expect_every_answered_order_kept(service.port(), orders);
}

TEST(gateway_killed_mid_trade, the_trade_is_booked_once_or_not_at_all_and_a_restart_serves_the_same_accounts) {
  constexpr std::uint64_t trader = 10001;
  constexpr std::uint64_t other_trader = 10002;
  scratch_folder folder;
  trade_server server(folder.path() / "trade-data");
  gateway doomed(folder.path() / "gateway-1", server.port());
  gateway witness(folder.path() / "gateway-2", server.port());
  const books before = read_books(witness.port(), trader);

  // The next two orders wait a second at the trade server: the gateway that
  // sent the first dies meanwhile; the second, sent later, is due later.
  sim::testing::sim_control(server.data()).must({{"cmd", "delay"}, {"count", 2}, {"ms", 1000}});
  const auto orphan = sent_call(doomed.port(), "POST", "/v1/orders/market", trader, market_buy());
  // Time for the order to reach the trade server; the checks below hold
  // whether it did or not.
  std::this_thread::sleep_for(300ms);
  doomed.kill();

  // Once the later order is answered, the orphaned one is settled.
  document(call(witness.port(), "POST", "/v1/orders/market", other_trader, market_buy()));
  const books after = read_books(witness.port(), trader);
  expect_consistent(after, trader);
  const std::size_t new_deals = after.deal_ids.size() - before.deal_ids.size();
  EXPECT_LE(new_deals, 1u);
  EXPECT_EQ(after.positions.size() - before.positions.size(), new_deals);

  doomed.start();
  const books again = read_books(doomed.port(), trader);
  EXPECT_EQ(again.positions, after.positions);
  EXPECT_EQ(again.deal_ids, after.deal_ids);
  EXPECT_DOUBLE_EQ(again.balance, after.balance);
  const auto ticket = document(call(doomed.port(), "POST", "/v1/orders/market", trader, market_buy()))
                          .value("order_id", std::uint64_t{0});
  const auto seen = read_books(witness.port(), trader).positions;
  EXPECT_TRUE(std::find(seen.begin(), seen.end(), ticket) != seen.end());
}

}  // namespace
}  // namespace korvex::test
