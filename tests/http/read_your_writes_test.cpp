// Trades and reads at once, from many connections, against the simulator:
// once a trade has been answered, the login's next read shows it, and no
// client ever reads a state older than one it has already read. Whatever a
// read route keeps between requests must keep both.

#include <atomic>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway_fixture.h"
#include "support/wait_until.h"

namespace {

using korvex::test::http_reply;
using nlohmann::json;

// Accounts of the default world with room for many small positions, in two
// groups.
constexpr std::uint64_t traders[] = {10002, 10004, 10006, 10010};
constexpr int trades_each = 5;
// Every reader stops after this many reads or when its trader is done.
constexpr int reads_at_most = 400;

const std::string market_buy = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";

std::set<std::uint64_t> position_ids(const http_reply& reply) {
  std::set<std::uint64_t> ids;
  for (const json& position : json::parse(reply.body)) ids.insert(position.at("id").get<std::uint64_t>());
  return ids;
}

TEST(read_your_writes, a_trades_answer_shows_in_the_next_read_and_no_read_goes_back) {
  test::gateway gateway;
  const auto get = [&](const char* target, std::uint64_t login) { return gateway.request("GET", target, login); };
  ASSERT_TRUE(korvex::test::wait_until(
      [&] { return get("/v1/ticks/snapshot?symbol=EURUSD", traders[0]).body.find("EURUSD") != std::string::npos; }));

  // Failures are collected and reported from the test's thread.
  std::mutex found_mutex;
  std::vector<std::string> found;
  const auto note = [&](std::string what) {
    std::lock_guard lock(found_mutex);
    found.push_back(std::move(what));
  };
  std::vector<std::thread> clients;
  std::atomic<int> traders_done{0};
  for (const std::uint64_t login : traders) {
    // The trader: each answered order's position is in the very next read
    // of the positions, and the account is read with margin in use.
    clients.emplace_back([&, login] {
      for (int trade = 0; trade < trades_each; ++trade) {
        const http_reply answer = gateway.request("POST", "/v1/orders/market", login, {}, market_buy);
        if (answer.status != 200) {
          note(std::to_string(login) + ": order answered " + std::to_string(answer.status) + " " + answer.body);
          break;
        }
        const auto ticket = json::parse(answer.body).at("order_id").get<std::uint64_t>();
        if (position_ids(get("/v1/positions", login)).count(ticket) == 0)
          note(std::to_string(login) + ": position " + std::to_string(ticket) + " missing after its answer");
        if (json::parse(get("/v1/account", login).body).at("margin").get<double>() <= 0)
          note(std::to_string(login) + ": no margin in use after an answered order");
      }
      ++traders_done;
    });
    // A reader of the same login on connections of its own: the positions
    // it reads only ever grow, since the trader only opens.
    clients.emplace_back([&, login] {
      std::set<std::uint64_t> seen;
      for (int read = 0; read < reads_at_most && traders_done < static_cast<int>(std::size(traders)); ++read) {
        const std::set<std::uint64_t> now = position_ids(get("/v1/positions", login));
        for (const std::uint64_t id : seen)
          if (now.count(id) == 0) note(std::to_string(login) + ": position " + std::to_string(id) + " read, then gone");
        seen = now;
      }
    });
  }
  for (std::thread& client : clients) client.join();
  EXPECT_EQ(found, std::vector<std::string>{});
}

}  // namespace
