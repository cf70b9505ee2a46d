// The /v1/ws endpoint and the event fan-out of the real service on the
// trade-server simulator: registration, refusals, the events a trade makes,
// ticks, margin calls and a client that stops reading. One service serves
// the suite; every test uses logins of its own.

#include "stalled_client.h"
#include "streaming_service.h"

#include "http/sign_token.h"
#include "support/wait_until.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <cmath>
#include <set>
#include <thread>

namespace korvex::test {
namespace {

using ::testing::HasSubstr;
using ::testing::Not;

// A tick of the symbol at the bid (prices travel through rounding).
std::function<bool(const nlohmann::json&)> tick_at(std::string symbol, double bid) {
  return [symbol = std::move(symbol), bid](const nlohmann::json& message) {
    return message_of("tick")(message) && message["value"].value("symbol", "") == symbol &&
           std::abs(message["value"].value("bid", 0.0) - bid) < 1e-9;
  };
}

// A deal of a deposit of the amount (its profit).
std::function<bool(const nlohmann::json&)> deal_of(double amount) {
  return [amount](const nlohmann::json& message) {
    return message_of("deal", "add")(message) && std::abs(message["value"].value("profit", 0.0) - amount) < 1e-9;
  };
}

class streaming_test : public ::testing::Test {
 protected:
  // Pings far apart: a connection that never reads is otherwise closed as
  // silent after two ping periods, which a slow (sanitized, loaded) run can
  // reach before that connection's queue fills to its cap. Silence has
  // tests of its own.
  static void SetUpTestSuite() {
    service_ = std::make_unique<streaming_service>(false, environment_map{{"KORVEX_WS_PING_INTERVAL", "600000"}});
  }
  static void TearDownTestSuite() { service_.reset(); }
  static streaming_service& service() { return *service_; }

  // The types of the events a client received for one trade, once it has
  // received all of `wanted`.
  static std::set<std::string> types_until(ws_client& client, const std::set<std::string>& wanted) {
    std::set<std::string> seen;
    receive_until(client, [&](const nlohmann::json& message) {
      seen.insert(message.value("type", ""));
      return std::includes(seen.begin(), seen.end(), wanted.begin(), wanted.end());
    });
    return seen;
  }

  // Opens a connection, lets `send` make it refuse, and waits for the
  // refusal's log line that carries `logged`. Refusals of one cause are
  // logged at most once a second, so a refusal held back is sent again.
  static std::optional<std::string> refusal_logged(const std::function<void(ws_client&)>& send,
                                                   const std::string& logged) {
    const std::size_t seen = service().service().output_lines().size();
    std::optional<std::string> found;
    const auto line_logged = [&] {
      const auto lines = service().service().output_lines();
      for (std::size_t i = seen; i < lines.size(); ++i) {
        if (lines[i].find("websocket input message error: ") != std::string::npos &&
            lines[i].find(logged) != std::string::npos) {
          found = lines[i];
          return true;
        }
      }
      return false;
    };
    const auto end = std::chrono::steady_clock::now() + deadline;
    while (std::chrono::steady_clock::now() < end) {
      const auto client = service().open();
      send(*client);
      EXPECT_TRUE(client->wait_closed(deadline));
      EXPECT_EQ(client->close_reason(), "quit");
      if (wait_until(line_logged, std::chrono::milliseconds(1500))) return found;
    }
    return std::nullopt;
  }

 private:
  static inline std::unique_ptr<streaming_service> service_;
};

TEST_F(streaming_test, a_registration_chooses_the_symbols_and_a_new_one_replaces_them) {
  const auto silent = service().open();
  const auto client = service().open();
  service().register_confirmed(*client, 10001, {"GBPUSD", "USDJPY"}, "GBPUSD");
  service().tick_until_received(*client, "USDJPY");

  // EURCHF is new: once it ticks, the new set is in force.
  service().register_confirmed(*client, 10001, {"USDJPY", "EURCHF"}, "EURCHF");
  // GBPUSD ticks before EURCHF twice: anything it sent would come before
  // the second EURCHF tick.
  service().set_price("GBPUSD", 1.2705);
  std::vector<nlohmann::json> before;
  for (const double bid : {0.9650, 0.9660}) {
    service().set_price("EURCHF", bid);
    ASSERT_TRUE(receive_until(*client, tick_at("EURCHF", bid), &before));
  }
  for (const auto& message : before) EXPECT_NE(message["value"].value("symbol", ""), "GBPUSD") << message;

  // A connection that never registered hears nothing, and stays open.
  EXPECT_FALSE(silent->receive(std::chrono::milliseconds(2 * period_ms)));
  EXPECT_FALSE(silent->wait_closed(std::chrono::milliseconds(0)));
}

TEST_F(streaming_test, a_connection_registered_under_two_logins_hears_both) {
  const auto client = service().open();
  service().register_confirmed(*client, 10009, {"GBPUSD"}, "GBPUSD");
  service().register_login(*client, 10010, {});
  // Each deposit is a deal whose profit is the amount.
  const auto deposit_until_heard = [&](std::uint64_t login, double amount) {
    const auto deposit_deal = [&](const nlohmann::json& message) {
      return message_of("deal", "add")(message) && std::abs(message["value"].value("profit", 0.0) - amount) < 1e-9;
    };
    for (int attempt = 0; attempt < 50; ++attempt) {
      service().control().must({{"cmd", "deposit"}, {"login", login}, {"amount", amount}});
      if (receive_until(*client, deposit_deal, nullptr, std::chrono::milliseconds(4 * period_ms))) return true;
    }
    return false;
  };
  EXPECT_TRUE(deposit_until_heard(10010, 7.77));
  EXPECT_TRUE(deposit_until_heard(10009, 8.88));
  // The symbols under the first login are as they were.
  service().tick_until_received(*client, "GBPUSD");
}

TEST_F(streaming_test, a_bad_message_closes_the_connection_with_quit_and_is_logged_without_its_content) {
  const std::string live_token = token_for(10001);
  const std::string signature = live_token.substr(live_token.rfind('.') + 1);
  const struct {
    const char* what;
    std::string message;
    bool binary;
    const char* logged;
    std::string secret;  // must not reach the log
  } cases[] = {
      {"empty", "", false, "empty message or binary message type", ""},
      {"binary", R"({"token": "x", "symbols": []})", true, "empty message or binary message type", ""},
      {"not JSON", "hello", false, "parse error", "hello"},
      {"not an object", "[]", false, "cannot use at() with array", ""},
      {"no symbols", nlohmann::json{{"token", live_token}}.dump(), false, "key 'symbols' not found", signature},
      {"a symbol that is a number", nlohmann::json{{"token", live_token}, {"symbols", {"EURUSD", 5}}}.dump(), false,
       "type must be string, but is number", signature},
      {"an expired token",
       nlohmann::json{{"token", api::sign_token(10001, "korvex-test", "korvex-test-key", std::chrono::seconds(-60))},
                      {"symbols", nlohmann::json::array()}}
           .dump(),
       false, "expired", ""},
      {"a token of another key",
       nlohmann::json{{"token", api::sign_token(10001, "korvex-test", "another-key")},
                      {"symbols", nlohmann::json::array()}}
           .dump(),
       false, "websocket input message error: ", ""},
      {"a token string that never ends", R"({"token":")" + std::string(60'000, 'x'), false, "missing closing quote",
       "xxxxxxxx"},
      {"a live token before a control byte", R"({"token":")" + live_token + "\x01\"}", false, "control character",
       signature},
      {"a heartbeat period out of range",
       nlohmann::json{{"token", live_token}, {"symbols", {"EURUSD"}}, {"sequence", true}, {"heartbeat_ms", 10}}.dump(),
       false, "heartbeat_ms must be a whole number from 1000 to 60000", signature},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto line = refusal_logged(
        [&](ws_client& client) {
          if (c.binary) {
            client.send_binary(c.message);
          } else {
            client.send_text(c.message);
          }
        },
        c.logged);
    ASSERT_TRUE(line);
    EXPECT_LT(line->size(), 1000u);
    if (!c.secret.empty()) {
      EXPECT_THAT(*line, Not(HasSubstr(c.secret)));
    }
  }
}

TEST_F(streaming_test, a_registration_ends_when_its_token_expires) {
  const auto short_lived = api::sign_token(10008, "korvex-test", "korvex-test-key", std::chrono::seconds(5));
  const auto registration = [&](const std::vector<std::string>& symbols) {
    return nlohmann::json{{"token", short_lived}, {"symbols", symbols}}.dump();
  };
  // Stands under the expiring login only, and under it and a lasting one.
  const auto brief = service().open();
  const auto mixed = service().open();
  brief->send_text(registration({"GBPUSD"}));
  mixed->send_text(registration({}));
  service().register_login(*mixed, 10002, {});
  service().tick_until_received(*brief, "GBPUSD");
  service().control().must({{"cmd", "deposit"}, {"login", 10008}, {"amount", 3.33}});
  ASSERT_TRUE(receive_until(*mixed, deal_of(3.33)));

  ASSERT_TRUE(brief->wait_closed(deadline));
  EXPECT_EQ(brief->close_reason(), "quit");

  // The lasting login's events still come; the expired one's no longer do.
  service().control().must({{"cmd", "deposit"}, {"login", 10008}, {"amount", 3.33}});
  service().control().must({{"cmd", "deposit"}, {"login", 10002}, {"amount", 4.44}});
  std::vector<nlohmann::json> pass;
  ASSERT_TRUE(receive_until(*mixed, deal_of(4.44), &pass));
  // Every deal of that pass comes before its account messages.
  ASSERT_TRUE(receive_until(*mixed, message_of("account"), &pass));
  for (const auto& message : pass) EXPECT_FALSE(deal_of(3.33)(message)) << message;
  EXPECT_FALSE(mixed->wait_closed(std::chrono::milliseconds(0)));
}

TEST_F(streaming_test, a_connection_that_does_not_register_in_time_is_closed_with_quit) {
  const auto silent = service().open();
  const auto registered = service().open();
  service().register_confirmed(*registered, 10008, {"USDJPY"}, "USDJPY");

  ASSERT_TRUE(silent->wait_closed(deadline));
  EXPECT_EQ(silent->close_reason(), "quit");
  service().tick_until_received(*registered, "USDJPY");
}

// Ten thousand names take more than a first message may: a registered
// connection chooses them.
TEST_F(streaming_test, a_registration_of_ten_thousand_names_is_accepted_and_ticks_the_real_ones) {
  std::vector<std::string> names;
  for (int i = 0; i < 10'000; ++i) names.push_back("INVENTED" + std::to_string(i));
  names.push_back("GBPUSD");
  names.push_back("USDJPY");
  const auto client = service().open();
  service().register_confirmed(*client, 10008, {"EURCHF"}, "EURCHF");
  service().register_confirmed(*client, 10008, names, "GBPUSD");
  service().tick_until_received(*client, "USDJPY");
}

// A connection nobody knows yet may send only what a registration needs
// (64 KiB); a registered one, up to the server's message limit (1 MiB).
TEST_F(streaming_test, until_it_registers_a_connection_may_send_no_more_than_a_registration_needs) {
  // A registration of GBPUSD of exactly `size` bytes, padded with a key the
  // service ignores.
  const auto registration_of = [](std::size_t size) {
    nlohmann::json message{{"token", token_for(10008)}, {"symbols", {"GBPUSD"}}, {"padding", ""}};
    message["padding"] = std::string(size - message.dump().size(), ' ');
    return message.dump();
  };
  const struct {
    const char* what;
    bool registered_before;
    std::size_t size;
    const char* refusal;  // logged when refused, null when it registers
  } cases[] = {
      {"a first message of 64 KiB", false, 64 * 1024, nullptr},
      {"a first message of 64 KiB and a byte", false, 64 * 1024 + 1, "message exceeds 65536 bytes"},
      {"a later message of 1 MiB", true, 1024 * 1024, nullptr},
      {"a later message of 1 MiB and a byte", true, 1024 * 1024 + 1, "message exceeds 1048576 bytes"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto send = [&](ws_client& client) {
      if (c.registered_before) service().register_confirmed(client, 10008, {"USDJPY"}, "USDJPY");
      client.send_text(registration_of(c.size));
    };
    if (c.refusal) {
      EXPECT_TRUE(refusal_logged(send, c.refusal));
    } else {
      const auto client = service().open();
      send(*client);
      service().tick_until_received(*client, "GBPUSD");
    }
  }
}

TEST_F(streaming_test, a_market_buy_reaches_every_connection_of_its_login_and_no_other) {
  const auto first = service().open();
  const auto second = service().open();
  const auto other = service().open();
  service().register_confirmed(*first, 10001, {"GBPUSD"}, "GBPUSD");
  service().register_confirmed(*second, 10001, {"USDJPY"}, "USDJPY");
  service().register_confirmed(*other, 10002, {"EURCHF"}, "EURCHF");

  service().control().price("EURUSD", 1.085, 1.0851);
  ASSERT_NE(service().buy(10001, "EURUSD", 0.1), 0u);

  const std::set<std::string> all = {"order", "deal", "position", "account"};
  EXPECT_EQ(types_until(*first, all), all);
  EXPECT_EQ(types_until(*second, all), all);

  // A deposit of the other login: its events come in a later pass than any
  // event of the trade could.
  service().control().must({{"cmd", "deposit"}, {"login", 10002}, {"amount", 1}});
  std::vector<nlohmann::json> before;
  ASSERT_TRUE(receive_until(*other, message_of("account"), &before));
  for (const auto& message : before) {
    const bool own_deposit = message_of("deal")(message) && message["value"].value("action", "") == "balance";
    EXPECT_TRUE(message_of("tick")(message) || own_deposit) << message;
  }
}

TEST_F(streaming_test, events_of_one_ticket_arrive_in_order_as_a_limit_order_fills) {
  const auto client = service().open();
  service().register_confirmed(*client, 10004, {"GBPUSD"}, "GBPUSD");
  service().control().price("EURUSD", 1.085, 1.0851);
  const std::uint64_t ticket = service().buy(10004, "EURUSD", 0.1, 1.080);
  ASSERT_NE(ticket, 0u);
  const auto placed = receive_until(*client, [&](const nlohmann::json& message) {
    return message_of("order", "add")(message) && message["value"].value("id", 0ULL) == ticket;
  });
  ASSERT_TRUE(placed);
  EXPECT_EQ((*placed)["value"].value("type", ""), "buyLimit");

  service().control().price("EURUSD", 1.0790, 1.0791);
  std::vector<nlohmann::json> filling;
  const auto deal = receive_until(
      *client,
      [&](const nlohmann::json& message) {
        return message_of("deal", "add")(message) && message["value"].value("order", 0ULL) == ticket;
      },
      &filling);
  ASSERT_TRUE(deal);
  // Within a pass orders come first, then positions, then deals.
  std::vector<std::string> order_actions;
  std::uint64_t opened = 0;
  for (const auto& message : filling) {
    if (message_of("order")(message) && message["value"].value("id", 0ULL) == ticket) {
      order_actions.push_back(message.value("action", ""));
    }
    if (message_of("position", "add")(message)) opened = message["value"].value("id", 0ULL);
  }
  EXPECT_THAT(order_actions, ::testing::ElementsAre("update", "remove"));
  EXPECT_EQ(opened, (*deal)["value"].value("position", 0ULL));
}

TEST_F(streaming_test, a_margin_call_entered_and_left_sends_true_then_false) {
  const auto client = service().open();
  service().register_confirmed(*client, 10003, {"GBPUSD"}, "GBPUSD");
  service().control().price("EURUSD", 1.085, 1.0851);
  ASSERT_NE(service().buy(10003, "EURUSD", 1.0), 0u);

  // About 1700 USD of loss on 2500: below the margin call level, above the
  // stop out level; then back.
  service().control().price("EURUSD", 1.068, 1.0681);
  service().control().price("EURUSD", 1.085, 1.0851);

  std::vector<bool> values;
  receive_until(*client, [&](const nlohmann::json& message) {
    EXPECT_NE(message.value("type", ""), "stop_out") << message;
    if (message_of("margin_call")(message)) values.push_back(message["value"].get<bool>());
    return values.size() == 2;
  });
  EXPECT_THAT(values, ::testing::ElementsAre(true, false));
}

TEST_F(streaming_test, ticks_go_only_to_connections_that_chose_them_at_most_once_per_pass) {
  const auto gbp = service().open();
  const auto jpy = service().open();
  const auto none = service().open();
  // 10005's group cannot see BTCUSD: its ticks reach nobody of that login.
  service().register_confirmed(*gbp, 10005, {"GBPUSD", "BTCUSD"}, "GBPUSD");
  service().register_confirmed(*jpy, 10005, {"USDJPY"}, "USDJPY");
  service().register_login(*none, 10005, {});
  // The empty set is registered once the connection hears of a deposit.
  service().control().must({{"cmd", "deposit"}, {"login", 10005}, {"amount", 1}});
  ASSERT_TRUE(receive_until(*none, message_of("account")));

  const int moves = 40;
  const auto start = std::chrono::steady_clock::now();
  for (int i = 1; i <= moves; ++i) {
    service().set_price("GBPUSD", 1.2800 + i * 0.0001);
    service().set_price("BTCUSD", 65000 + i);
    service().set_price("USDJPY", 152.000 + i * 0.001);
  }
  int gbp_ticks = 0;
  const auto last_gbp = receive_until(*gbp, [&](const nlohmann::json& message) {
    if (!message_of("tick")(message)) return false;
    EXPECT_EQ(message["value"].value("symbol", ""), "GBPUSD") << message;
    ++gbp_ticks;
    return tick_at("GBPUSD", 1.2800 + moves * 0.0001)(message);
  });
  const auto elapsed = std::chrono::steady_clock::now() - start;
  ASSERT_TRUE(last_gbp);
  // A pass never comes sooner than one period after the last one ended.
  EXPECT_LE(gbp_ticks, elapsed / std::chrono::milliseconds(period_ms) + 1);
  EXPECT_TRUE(receive_until(*jpy, [&](const nlohmann::json& message) {
    if (!message_of("tick")(message)) return false;
    EXPECT_EQ(message["value"].value("symbol", ""), "USDJPY") << message;
    return tick_at("USDJPY", 152.000 + moves * 0.001)(message);
  }));

  service().control().must({{"cmd", "deposit"}, {"login", 10005}, {"amount", 1}});
  std::vector<nlohmann::json> before;
  ASSERT_TRUE(receive_until(*none, message_of("account"), &before));
  for (const auto& message : before) EXPECT_NE(message.value("type", ""), "tick") << message;
}

TEST_F(streaming_test, a_stream_that_asks_for_numbers_gets_them_on_every_message_and_heartbeats_when_quiet) {
  const auto numbered = service().open();
  const auto plain = service().open();
  numbered->send_text(
      nlohmann::json{{"token", token_for(10007)}, {"symbols", {"GBPUSD"}}, {"sequence", true}, {"heartbeat_ms", 1000}}
          .dump());
  service().register_confirmed(*plain, 10007, {"GBPUSD"}, "GBPUSD");
  // Whatever ticks it heard, then a heartbeat once quiet; a deposit's deal
  // and account; and a heartbeat again.
  std::vector<nlohmann::json> heard;
  const auto heartbeat_heard = [&] {
    const auto wall =
        std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
            .count();
    const auto beat = receive_until(*numbered, message_of("heartbeat"), &heard);
    if (!beat) return false;
    EXPECT_NEAR((*beat)["value"].value("time_msc", 0.0), wall, 10'000);
    heard.push_back(*beat);
    return true;
  };
  ASSERT_TRUE(heartbeat_heard());
  service().control().must({{"cmd", "deposit"}, {"login", 10007}, {"amount", 2.22}});
  const auto account = receive_until(*numbered, message_of("account"), &heard);
  ASSERT_TRUE(account);
  heard.push_back(*account);
  ASSERT_TRUE(heartbeat_heard());

  std::uint64_t expected = 0;
  for (const auto& message : heard) EXPECT_EQ(message.value("seq", 0ULL), ++expected) << message;
  EXPECT_TRUE(std::any_of(heard.begin(), heard.end(), deal_of(2.22)));

  // The other connection of the login heard the same events as before:
  // no numbers, no heartbeats.
  std::vector<nlohmann::json> unnumbered;
  ASSERT_TRUE(receive_until(*plain, message_of("account"), &unnumbered));
  unnumbered.push_back(service().tick_until_received(*plain, "GBPUSD"));
  for (const auto& message : unnumbered) {
    EXPECT_EQ(message.size(), 3u) << message;
    EXPECT_NE(message.value("type", ""), "heartbeat");
  }
  EXPECT_TRUE(std::any_of(unnumbered.begin(), unnumbered.end(), deal_of(2.22)));
}

TEST_F(streaming_test, a_connection_that_never_reads_is_closed_at_its_cap_while_others_keep_receiving) {
  const auto reader = service().open();
  const auto bystander = service().open();
  service().register_confirmed(*reader, 10006, {"GBPUSD"}, "GBPUSD");
  service().register_confirmed(*bystander, 10007, {"USDJPY"}, "USDJPY");
  const stalled_client stalled(
      service().port(), nlohmann::json{{"token", token_for(10006)}, {"symbols", nlohmann::json::array()}}.dump());

  // The reading connection of the same login reads all along, so that only
  // the stalled one's queue grows; it must get every deal.
  std::atomic<int> deposits = 0;
  std::atomic<bool> depositing = true;
  std::atomic<int> deals = 0;
  bool reader_got_every_deal = false;
  std::jthread reading([&] {
    reader_got_every_deal = receive_until(
                                *reader,
                                [&](const nlohmann::json& message) {
                                  if (message_of("deal", "add")(message)) ++deals;
                                  return !depositing && deals == deposits;
                                },
                                nullptr, std::chrono::milliseconds(120s))
                                .has_value();
  });

  // Every deposit is one deal event of a few hundred bytes for each
  // connection of the login; the stalled one's queue must pass 1 MiB.
  const auto capped = [&] { return service().service().output().find("send queue would exceed") != std::string::npos; };
  const auto deposit = [&] {
    // Deposits are made faster than the reader parses them: kept within a
    // few hundred deals of what it has read, its own queue stays far below
    // the cap, while the stalled connection's grows without end.
    wait_until([&] { return deposits - deals < 500; });
    ++deposits;
    service().control().must({{"cmd", "deposit"}, {"login", 10006}, {"amount", 1}});
  };
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(120);
  while (!capped() && deposits < 20000 && std::chrono::steady_clock::now() < end) deposit();
  const bool was_capped = wait_until(capped);
  // One more deal, counted before it is made, tells the reader that the
  // count it waits for is final.
  depositing = false;
  deposit();
  reading.join();
  ASSERT_TRUE(was_capped) << deposits << " deposits";
  EXPECT_THAT(service().service().output(), HasSubstr("exceed 1048576 bytes"));
  EXPECT_TRUE(reader_got_every_deal) << deals << " of " << deposits << " deals";
  // A connection of another login still gets its ticks.
  service().tick_until_received(*bystander, "USDJPY");
}

}  // namespace
}  // namespace korvex::test
