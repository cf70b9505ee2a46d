// Resuming a stream on the real service: a registration that names where
// the client stopped gets the deals it missed from the trade server's
// history, the open orders and positions and the account, and a marker,
// before any live event; live events of the catch-up are neither lost nor
// doubled; a gap the bounds cannot fill is said so; bad resume points close
// the connection like any bad registration.

#include "streaming_service.h"

#include "support/http_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <map>
#include <thread>

namespace korvex::test {
namespace {

class resume_test : public ::testing::Test {
 protected:
  // Entity passes every millisecond: many of them fall inside one catch-up.
  static void SetUpTestSuite() {
    service_ = std::make_unique<streaming_service>(false, environment_map{{"KORVEX_MT5_ENTITY_TROTTLING_TIME", "1"}});
    // Market orders need a price; the limit buys below it stay open.
    service_->set_price("EURUSD", 1.085);
  }
  static void TearDownTestSuite() { service_.reset(); }
  static streaming_service& service() { return *service_; }

  static void deposit(std::uint64_t login, double amount) {
    service().control().must({{"cmd", "deposit"}, {"login", login}, {"amount", amount}});
  }

  // The login's deals as the REST history has them, oldest first.
  static std::vector<nlohmann::json> history(std::uint64_t login) {
    std::vector<nlohmann::json> deals;
    for (std::uint32_t offset = 0;; offset += 1000) {
      const auto answer =
          http_request("127.0.0.1", service().port(), "GET",
                       "/v1/deals/history?from=0&to=4102444800000&offset=" + std::to_string(offset) + "&limit=1000",
                       {{"Authorization", "Bearer " + token_for(login)}}, "", client_options{false, deadline});
      EXPECT_EQ(answer.status, 200u) << answer.body;
      const auto page = nlohmann::json::parse(answer.body);
      deals.insert(deals.end(), page.begin(), page.end());
      if (page.size() < 1000) return deals;
    }
  }

  static std::unique_ptr<ws_client> resume(std::uint64_t login, const nlohmann::json& point) {
    auto client = service().open();
    client->send_text(nlohmann::json{
        {"token", token_for(login)},
        {"symbols", nlohmann::json::array()},
        {"sequence", true},
        {"resume", point}}.dump());
    return client;
  }

  // Every message up to and with the marker ("resumed" or "gap").
  static std::vector<nlohmann::json> until_marker(ws_client& client) {
    std::vector<nlohmann::json> messages;
    const auto marker = receive_until(
        client,
        [](const nlohmann::json& message) {
          const auto type = message.value("type", "");
          return type == "resumed" || type == "gap";
        },
        &messages);
    EXPECT_TRUE(marker) << "no marker after " << messages.size() << " messages";
    if (marker) messages.push_back(*marker);
    return messages;
  }

  static std::vector<std::uint64_t> ids_of(const std::vector<nlohmann::json>& messages, const std::string& type) {
    std::vector<std::uint64_t> ids;
    for (const auto& message : messages) {
      if (message.value("type", "") == type) ids.push_back(message["value"]["id"].get<std::uint64_t>());
    }
    return ids;
  }

 private:
  static inline std::unique_ptr<streaming_service> service_;
};

TEST_F(resume_test, a_resume_sends_the_missed_deals_the_open_state_and_the_marker_before_live_events) {
  struct resume_case {
    const char* name;
    std::uint64_t login;
    nlohmann::json (*point)(const nlohmann::json& last_seen);
  };
  const resume_case cases[] = {
      {"after_deal", 10001,
       [](const nlohmann::json& seen) {
         return nlohmann::json{{"after_deal", seen["id"]}};
       }},
      {"after_time_msc", 10002,
       [](const nlohmann::json& seen) {
         return nlohmann::json{{"after_time_msc", seen["created_at"]}};
       }},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    deposit(c.login, 1);
    const nlohmann::json last_seen = history(c.login).back();
    // Stamped a later millisecond than the deal the client saw.
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
    deposit(c.login, 2);
    const std::uint64_t pending = service().buy(c.login, "EURUSD", 0.1, 1.01);
    ASSERT_NE(service().buy(c.login, "EURUSD", 0.1), 0u);
    const auto all = history(c.login);
    std::vector<std::uint64_t> missed;
    for (const auto& deal : all) {
      if (deal["id"].get<std::uint64_t>() > last_seen["id"].get<std::uint64_t>()) missed.push_back(deal["id"]);
    }
    ASSERT_EQ(missed.size(), 2u);  // the deposit and the buy

    const auto client = resume(c.login, c.point(last_seen));
    const auto caught_up = until_marker(*client);
    ASSERT_FALSE(caught_up.empty());
    const auto& marker = caught_up.back();
    EXPECT_EQ(marker["type"], "resumed") << marker.dump();
    EXPECT_EQ(ids_of(caught_up, "deal"), missed);
    EXPECT_EQ(marker["value"]["deals"], missed.size());
    EXPECT_EQ(marker["value"]["last_deal"], missed.back());
    EXPECT_EQ(ids_of(caught_up, "order"), std::vector<std::uint64_t>{pending});
    EXPECT_EQ(marker["value"]["orders"], nlohmann::json::array({pending}));
    EXPECT_EQ(ids_of(caught_up, "position").size(), 1u);
    EXPECT_EQ(marker["value"]["positions"].size(), 1u);
    EXPECT_EQ(std::count_if(caught_up.begin(), caught_up.end(), message_of("account")), 1);
    for (std::size_t i = 0; i < caught_up.size(); ++i) EXPECT_EQ(caught_up[i]["seq"], i + 1) << caught_up[i].dump();

    // The stream goes on live, numbered on from the marker.
    deposit(c.login, 3);
    const auto live = receive_until(*client, message_of("deal", "add"));
    ASSERT_TRUE(live);
    EXPECT_GT((*live)["value"]["id"].get<std::uint64_t>(), missed.back());
    EXPECT_GT((*live)["seq"].get<std::uint64_t>(), caught_up.size());
  }
}

TEST_F(resume_test, deals_made_while_the_catch_up_runs_arrive_once_each_none_lost_none_twice) {
  constexpr std::uint64_t login = 10003;
  // A history long enough that the catch-up reads several pages while
  // deposits go on.
  for (int i = 0; i < 2500; ++i) deposit(login, 0.01);
  const std::uint64_t last_seen = history(login).back()["id"];

  std::atomic<int> made{0};
  std::thread depositing([&] {
    for (int i = 0; i < 300; ++i) {
      deposit(login, 0.02);
      made = i + 1;
    }
  });
  while (made < 20) std::this_thread::yield();
  const auto client = resume(login, {{"after_deal", last_seen}});
  const auto caught_up = until_marker(*client);
  depositing.join();
  // The last deposit's deal follows everything before it.
  deposit(login, 0.03);
  std::vector<nlohmann::json> live;
  ASSERT_TRUE(receive_until(
      *client,
      [](const nlohmann::json& message) {
        return message_of("deal", "add")(message) && message["value"].value("profit", 0.0) == 0.03;
      },
      &live));

  ASSERT_FALSE(caught_up.empty());
  EXPECT_EQ(caught_up.back()["type"], "resumed");
  std::map<std::uint64_t, int> arrived;
  for (const auto& batch : {caught_up, live}) {
    for (const auto& message : batch) {
      if (message_of("deal", "add")(message)) ++arrived[message["value"]["id"].get<std::uint64_t>()];
    }
  }
  std::size_t missed = 0;
  for (const auto& deal : history(login)) {
    const std::uint64_t id = deal["id"];
    if (id <= last_seen || deal.value("profit", 0.0) == 0.03) continue;
    ++missed;
    const auto times = arrived.find(id);
    EXPECT_EQ(times == arrived.end() ? 0 : times->second, 1) << "deal " << id;
  }
  EXPECT_EQ(missed, 300u);
  EXPECT_EQ(arrived.size(), missed);
}

TEST_F(resume_test, a_gap_beyond_the_age_bound_is_marked_and_the_recent_deals_still_come) {
  constexpr std::uint64_t login = 10004;
  deposit(login, 4);
  const std::uint64_t recent = history(login).back()["id"];
  // Neither point lies within the last week's history.
  for (const auto& point : {nlohmann::json{{"after_time_msc", 0}}, nlohmann::json{{"after_deal", 0}}}) {
    SCOPED_TRACE(point.dump());
    const auto client = resume(login, point);
    const auto caught_up = until_marker(*client);
    ASSERT_FALSE(caught_up.empty());
    EXPECT_EQ(caught_up.back()["type"], "gap");
    EXPECT_EQ(caught_up.back()["value"]["reason"], "age");
    const auto deals = ids_of(caught_up, "deal");
    EXPECT_NE(std::find(deals.begin(), deals.end(), recent), deals.end());
    EXPECT_EQ(std::count_if(caught_up.begin(), caught_up.end(), message_of("account")), 1);
  }
}

TEST_F(resume_test, a_bad_resume_point_closes_with_quit_and_registers_nothing) {
  const nlohmann::json bad_points[] = {
      {{"after_deal", -1}},
      {{"after_deal", "5"}},
      {{"after_deal", 1.5}},
      {{"after_time_msc", -5}},
      {{"after_deal", 1}, {"after_time_msc", 2}},
      {{"since", 3}},
      nlohmann::json::object(),
      nlohmann::json::array({1}),
      5,
      nullptr,
  };
  for (const auto& point : bad_points) {
    SCOPED_TRACE(point.dump());
    const auto client = resume(10005, point);
    EXPECT_TRUE(client->wait_closed(deadline));
    EXPECT_EQ(client->close_reason(), "quit");
    EXPECT_FALSE(receive_until(*client, message_of("resumed"), nullptr, std::chrono::milliseconds(0)));
  }
}

}  // namespace
}  // namespace korvex::test
