// The /v1 routes over loopback, served in-process in front of the trade-server
// simulator's built-in world: 10001 holds one open position (a market buy of
// EURUSD) and one pending buy limit; 10003 has traded nothing; 10005 is in the
// group that cannot see BTCUSD.

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway_fixture.h"
#include "json/entity_json.h"
#include "mt5/mt5_sptr.h"
#include "support/log_capture.h"
#include "support/wait_until.h"
#include "trading_route_list.h"

namespace {

using korvex::test::http_reply;
using nlohmann::json;

// Logins of the simulator's world described at the top of the file.
constexpr std::uint64_t trader = 10001;
constexpr std::uint64_t same_group_trader = 10002;
constexpr std::uint64_t idle_trader = 10003;
constexpr std::uint64_t euro_trader = 10005;
// 86,400,000 ms, the unit that the from and to query parameters take.
constexpr std::int64_t day_ms = 24 * 60 * 60 * 1000;

// Wall-clock milliseconds since the epoch, the same scale as the history windows sent to the
// routes.
std::int64_t now_ms() {
  return std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
      .count();
}

// Sends a dealer request for `login` straight through the library, again
// while the fresh simulator has no price yet, and returns the ticket of the
// order it made.
std::uint64_t execute(IMTManagerAPI& api, std::uint64_t login, std::uint32_t action, std::uint32_t type, double price) {
  // Receives the dealer's answer on a library thread while the test thread polls it, which is why
  // both fields are atomic; a code of 0 means no answer yet.
  struct result_sink : IMTDealerSink {
    void OnDealerResult(const IMTRequest* request) override {
      order = request->ResultOrder();
      code = request->ResultRetcode();
    }
    std::atomic<std::uint64_t> order{0};
    std::atomic<MTAPIRES> code{0};
  };
  // A fresh simulator can refuse until it has a price, so the request is built and sent again
  // every 100 ms for at most 30 seconds.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(30);
  while (std::chrono::steady_clock::now() < deadline) {
    result_sink sink;
    const auto request = korvex::make_mt5_sptr(api.RequestCreate());
    request->Action(action);
    request->Login(login);
    request->SourceLogin(korvex::testing::simulator_manager_login);
    request->Symbol(u"EURUSD");
    request->Type(type);
    request->TypeFill(MT_ORDER_FILL_FOK);
    request->VolumeExt(10000000);
    request->PriceOrder(price);
    std::uint32_t id = 0;
    // The test waits for an answer only when the send itself was accepted; otherwise the code
    // stays 0 and the loop tries again.
    if (api.DealerSend(request.get(), &sink, id) == MT_RET_OK) {
      korvex::test::wait_until([&] { return sink.code != 0; });
    }
    // The sink is a local that dies at the end of this pass, so the library must let go of it
    // first.
    api.DealerRelease(&sink);
    // DONE is what an executed position returns and PLACED what a pending order returns; either
    // one yields the new ticket.
    if (sink.code == MT_RET_REQUEST_DONE || sink.code == MT_RET_REQUEST_PLACED) {
      return sink.order;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
  }
  throw std::runtime_error("the simulator did not execute the request");
}

class routes : public testing::Test {
 protected:
  // One gateway serves every test in the suite, and the position and pending order opened here
  // give the tickets that the tests look up.
  static void SetUpTestSuite() {
    // Created with new and freed in TearDownTestSuite, so it outlives each test.
    gateway = new test::gateway();
    position_ticket = execute(gateway->api(), trader, MT_TA_DEALER_POS_EXECUTE, MT_OP_BUY, 0);
    order_ticket = execute(gateway->api(), trader, MT_TA_DEALER_ORD_PENDING, MT_OP_BUY_LIMIT, 0.5);
  }
  static void TearDownTestSuite() {
    delete gateway;
    gateway = nullptr;
  }

  // The requests are made for trader unless another login is given; the tests pass 0 wherever they
  // expect a refused request.
  static http_reply get(std::string_view target, std::uint64_t login = trader) {
    return gateway->request("GET", target, login);
  }
  static korvex::mt5_manager& manager() { return gateway->manager(); }

  static test::gateway* gateway;
  static std::uint64_t position_ticket;
  static std::uint64_t order_ticket;
};

test::gateway* routes::gateway = nullptr;
std::uint64_t routes::position_ticket = 0;
std::uint64_t routes::order_ticket = 0;

// Compares with dump(), the compact text, so the reply must match byte for byte and not merely as
// equal JSON.
void expect_json(const http_reply& reply, const json& expected) {
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, expected.dump());
}

// The same for a document whose writer gives its text.
void expect_json(const http_reply& reply, const std::string& expected) {
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, expected);
}

void expect_gateway_error(const http_reply& reply, std::uint32_t code, const std::string& message) {
  EXPECT_EQ(reply.status, 400u);
  EXPECT_EQ(reply.header("Content-Type"), "application/json");
  EXPECT_EQ(reply.body, json({{"code", code}, {"error", message}}).dump());
}

// An answer with no document: empty body and no Content-Type, whatever the status.
void expect_empty(const http_reply& reply, unsigned status) {
  EXPECT_EQ(reply.status, status);
  EXPECT_EQ(reply.body, "");
  EXPECT_FALSE(reply.has_header("Content-Type"));
}

TEST_F(routes, ping_answers_204_with_no_body) { expect_empty(get("/v1/ping"), 204); }

// The header section of an answer, field by field in the order sent: what
// the handler set, the CORS fields, then the layer's framing.
TEST_F(routes, answers_keep_their_header_section_field_by_field) {
  struct header_case {
    const char* target;
    std::uint64_t login;
    unsigned status;
    std::vector<std::string> leading;  // before the CORS fields
  };
  const header_case cases[] = {
      {"/v1/ping", trader, 204, {}},
      {"/v1/account", idle_trader, 200, {"Content-Type: application/json"}},
      {"/v1/positions", trader, 200, {"Content-Type: application/json"}},
      {"/v1/symbols", euro_trader, 200, {"Content-Type: application/json"}},
      {"/v1/account", 0, 403, {}},
      {"/v1/nothing", trader, 404, {}},
  };
  for (const auto& c : cases) {
    const http_reply reply = get(c.target, c.login);
    std::vector<std::string> expected = c.leading;
    expected.push_back(std::string("Access-Control-Allow-Origin: ") + test::cors_origin);
    expected.insert(expected.end(),
                    {"Access-Control-Allow-Methods: *", "Access-Control-Allow-Headers: *", "Server: korvex"});
    if (c.status != 204) expected.push_back("Content-Length: " + std::to_string(reply.body.size()));
    std::vector<std::string> sent;
    // reply.headers keeps the order they were sent in, which is what the comparison relies on.
    for (const auto& [name, value] : reply.headers) sent.push_back(name + ": " + value);
    EXPECT_EQ(reply.status, c.status) << c.target;
    EXPECT_EQ(sent, expected) << c.target;
  }
}

TEST_F(routes, read_only_routes_answer_the_documents_of_their_queries) {
  // Each route's body must equal the writer's output for the same manager query, so the HTTP layer
  // adds or drops nothing.
  expect_json(get("/v1/account", idle_trader), korvex::account_json(manager().get_account(idle_trader).get()));
  expect_json(get("/v1/symbols", euro_trader), korvex::symbol_list_text(manager().get_symbols(euro_trader)));
  expect_json(get("/v1/symbols/EURUSD/spec", euro_trader),
              korvex::symbol_text(manager().get_symbol(euro_trader, "EURUSD").get()));
  expect_json(get("/v1/orders"), korvex::order_array_json(manager().get_orders(trader).get()));
  expect_json(get("/v1/orders/" + std::to_string(order_ticket)),
              korvex::order_json(manager().get_order(trader, order_ticket).get()));

  // One day on each side of now, so the window covers the records the suite setup just made.
  const std::int64_t from = now_ms() - day_ms;
  const std::int64_t to = now_ms() + day_ms;
  const std::string window = "?from=" + std::to_string(from) + "&to=" + std::to_string(to) + "&offset=0&limit=100";
  expect_json(get("/v1/orders/history" + window),
              korvex::order_array_json(manager().get_orders_history(trader, from, to, 0, 100).get()));
  expect_json(get("/v1/deals/history" + window),
              korvex::deal_array_json(manager().get_deals_history(trader, from, to, 0, 100).get()));

  // Synthetic history: the same bars on every read.
  const std::int64_t past = now_ms() - 2 * day_ms;
  // A whole day that ended a day ago, so every bar in it is finished.
  const std::string range = "?from=" + std::to_string(past) + "&to=" + std::to_string(past + day_ms);
  const http_reply candles = get("/v1/candles/EURUSD/history" + range);
  // The candle writer's text is parsed and dumped again, so the reply must equal its compact form.
  expect_json(
      candles,
      json::parse(korvex::candle_list_text(manager().get_candles_by_symbol(trader, "EURUSD", past, past + day_ms))));
  // A non-empty list, so the comparison above is not trivially two empty arrays.
  EXPECT_FALSE(json::parse(candles.body).empty());
}

// The symbol list is written once per group and kept: accounts of
// different groups asking in turn each get their own group's list, every
// time.
TEST_F(routes, symbol_lists_are_kept_per_group) {
  // Groups alternate and logins repeat, so a list kept for one group and handed to the next asker
  // would fail on the very next login.
  const std::uint64_t logins[] = {euro_trader, trader, 10008, same_group_trader, euro_trader, 10008, trader};
  for (const std::uint64_t login : logins) {
    SCOPED_TRACE(login);
    expect_json(get("/v1/symbols", login), korvex::symbol_list_text(manager().get_symbols(login)));
  }
  // The two groups must see different lists, or this test could not tell one group's list from
  // another's.
  EXPECT_NE(get("/v1/symbols", euro_trader).body, get("/v1/symbols", trader).body);
}

TEST_F(routes, live_documents_hold_the_accounts_own_records) {
  // Profits and prices move with the feed, so these are checked by content.
  const json positions = json::parse(get("/v1/positions").body);
  // Exactly one position: the market buy made in SetUpTestSuite.
  ASSERT_EQ(positions.size(), 1u);
  EXPECT_EQ(positions[0]["id"], position_ticket);
  const json position = json::parse(get("/v1/positions/" + std::to_string(position_ticket)).body);
  EXPECT_EQ(position["id"], position_ticket);
  EXPECT_EQ(position["symbol"], "EURUSD");

  // EURUSD asked twice, BTCUSD hidden from this group and NOPE unknown; the answer holds one
  // entry, so duplicates are merged and the other two are dropped.
  const http_reply ticks = get("/v1/ticks/snapshot?symbol=EURUSD&symbol=BTCUSD&symbol=NOPE&symbol=EURUSD", euro_trader);
  EXPECT_EQ(ticks.status, 200u);
  EXPECT_EQ(ticks.header("Content-Type"), "application/json");
  const json snapshot = json::parse(ticks.body);
  ASSERT_EQ(snapshot.size(), 1u);
  EXPECT_EQ(snapshot[0]["symbol"], "EURUSD");
}

TEST_F(routes, an_account_without_records_gets_empty_arrays) {
  // The idle account has traded nothing, so each list is "[]" and not an error or an empty body.
  expect_json(get("/v1/orders", idle_trader), json::array());
  expect_json(get("/v1/positions", idle_trader), json::array());
  expect_json(get("/v1/deals/history?from=0&to=" + std::to_string(now_ms()) + "&offset=0&limit=10", idle_trader),
              json::array());
}

// Four threads make 20 requests each; any reply that failed or carried another account's document
// counts in wrong.
TEST_F(routes, concurrent_requests_each_act_for_their_own_token) {
  const std::uint64_t logins[] = {10002, 10003, 10004, 10006};
  std::vector<std::thread> clients;
  std::atomic<int> wrong{0};
  for (const std::uint64_t login : logins) {
    // Built on the test thread before the threads start and copied into each one.
    const json expected = korvex::account_json(manager().get_account(login).get());
    clients.emplace_back([login, expected, &wrong] {
      for (int i = 0; i < 20; ++i) {
        const http_reply reply = get("/v1/account", login);
        if (reply.status != 200 || reply.body != expected.dump()) {
          ++wrong;
        }
      }
    });
  }
  for (std::thread& client : clients) {
    client.join();
  }
  EXPECT_EQ(wrong, 0);
}

// 999999999 belongs to no one (code 13); another login of the same group asking for trader's
// tickets gets 1001; BTCUSD is outside euro_trader's group, so it is unknown (13).
TEST_F(routes, unknown_and_foreign_tickets_answer_400_with_the_gateway_code) {
  korvex::test::log_capture log;
  const http_reply unknown = get("/v1/orders/999999999");
  EXPECT_EQ(unknown.status, 400u);
  EXPECT_EQ(json::parse(unknown.body)["code"], 13);
  EXPECT_EQ(json::parse(get("/v1/positions/999999999").body)["code"], 13);
  expect_gateway_error(get("/v1/orders/" + std::to_string(order_ticket), same_group_trader), 1001, "Invalid account");
  expect_gateway_error(get("/v1/positions/" + std::to_string(position_ticket), same_group_trader), 1001,
                       "Invalid account");
  EXPECT_EQ(json::parse(get("/v1/symbols/BTCUSD/spec", euro_trader).body)["code"], 13);
  const auto lines = log.lines();
  const std::string expected_start = "[error] req: /v1/orders/999999999, resp: ";
  EXPECT_TRUE(std::any_of(lines.begin(), lines.end(), [&](const std::string& line) {
    // rfind at position 0 tests for a prefix, since the message after "resp: " is not fixed.
    return line.rfind(expected_start, 0) == 0;
  })) << testing::PrintToString(lines);
}

TEST_F(routes, symbol_list_rules_answer_400_with_code_3) {
  // One symbol plus 512 more makes 513, one past the accepted count.
  std::string many = "/v1/ticks/snapshot?symbol=EURUSD";
  for (int i = 0; i < 512; ++i) {
    many += "&symbol=EURUSD";
  }
  korvex::test::log_capture log;
  expect_gateway_error(get("/v1/ticks/snapshot"), 3, "symbol parameter is required");
  // The key decodes to "symbol[]", which is not "symbol", so the request counts as having no
  // symbol.
  expect_gateway_error(get("/v1/ticks/snapshot?symbol%5B%5D=EURUSD"), 3, "symbol parameter is required");
  expect_gateway_error(get(many), 3, "maximum symbol count exceed");
  // With no query in the target, the logged target is the bare path.
  EXPECT_EQ(log.lines().front(), "[error] req: /v1/ticks/snapshot, resp: symbol parameter is required");
}

// Values that cannot be converted fail with a standard exception, so they take the 500 path; a
// missing value is a gateway error (code 3) naming the missing parameter.
TEST_F(routes, window_parameters_malformed_answer_500_and_missing_answer_400) {
  korvex::test::log_capture log;
  for (const char* target :
       {"/v1/orders/history?from=1.5&to=2&offset=0&limit=1", "/v1/deals/history?from=1&to=2&offset=4294967296&limit=1",
        "/v1/deals/history?from=1&to=2&offset=0&limit=", "/v1/candles/EURUSD/history?from=%201&to=2"}) {
    expect_empty(get(target), 500);
  }
  EXPECT_EQ(log.lines().front(), "[error] bad lexical cast: source type value could not be interpreted as target");

  expect_gateway_error(get("/v1/orders/history?to=2&offset=0&limit=1"), 3, "from parameter is required");
  expect_gateway_error(get("/v1/deals/history?from=1&to=2&offset=0"), 3, "limit parameter is required");
  expect_gateway_error(get("/v1/candles/EURUSD/history?from=1"), 3, "to parameter is required");
  // Candles read no page parameters.
  EXPECT_EQ(get("/v1/candles/EURUSD/history?from=1&to=2").status, 200u);
}

// Methods that exist but are not registered for the path, paths under no route, another version
// prefix and a ticket that is not a number all answer 404.
TEST_F(routes, requests_no_route_takes_answer_404_with_no_body) {
  const struct {
    const char* method;
    const char* target;
  } cases[] = {
      {"GET", "/v1/orders/limit"}, {"GET", "/v1/orders/market"}, {"DELETE", "/v1/positions"},
      {"PATCH", "/v1/positions"},  {"POST", "/v1/orders/123"},   {"GET", "/v1/nothing"},
      {"GET", "/v2/ping"},         {"PUT", "/v1/account"},       {"OPTIONS", "/v1/account"},
      {"GET", "/v1/orders/12x"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.method) + " " + c.target);
    expect_empty(gateway->request(c.method, c.target, trader), 404);
  }
}

// Only registration is checked here: any status other than 404, whatever the route then does.
TEST_F(routes, every_trading_route_is_registered) {
  for (const auto& c : test::trading_routes) {
    EXPECT_NE(gateway->request(c.method, c.target, idle_trader).status, 404u) << c.method << " " << c.target;
  }
}

// Login 0 is refused even on paths no route takes, so the token check comes before routing.
TEST_F(routes, every_path_needs_a_token_before_routing) {
  for (const char* target : {"/v1/ping", "/v1/account", "/v1/orders/limit", "/v1/nothing", "/static/index.html"}) {
    expect_empty(gateway->request("GET", target, 0), 403);
  }
  expect_empty(gateway->request("DELETE", "/v1/positions", 0), 403);
  // An OPTIONS that carries an Origin but no Access-Control-Request-Method is not a preflight and
  // still needs a token.
  expect_empty(gateway->request("OPTIONS", "/v1/account", 0), 403);
  expect_empty(gateway->request("OPTIONS", "/v1/account", 0, {{"Origin", test::cors_origin}}), 403);
  // A bearer value that is not a token is refused the same way as having none.
  expect_empty(gateway->request("GET", "/v1/ping", 0, {{"Authorization", "Bearer nonsense"}}), 403);
}

// One reply for each status the gateway answers with; the origin must be on all of them.
TEST_F(routes, every_answer_carries_the_cors_origin) {
  const http_reply replies[] = {
      get("/v1/account"),                                      // 200
      get("/v1/ping"),                                         // 204
      get("/v1/orders/999999999"),                             // 400
      gateway->request("GET", "/v1/account", 0),               // 403
      get("/v1/nothing"),                                      // 404
      get("/v1/orders/history?from=x&to=1&offset=0&limit=1"),  // 500
  };
  for (const http_reply& reply : replies) {
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), test::cors_origin) << reply.status;
  }
}

// With Origin and Access-Control-Request-Method present, the request is answered 204 before the
// token check, even on a path no route takes.
TEST_F(routes, a_cors_preflight_is_answered_without_a_token_or_a_route) {
  for (const char* target : {"/v1/orders/market", "/v1/account", "/v1/nothing"}) {
    const http_reply reply = gateway->request("OPTIONS", target, 0,
                                              {{"Origin", test::cors_origin},
                                               {"Access-Control-Request-Method", "POST"},
                                               {"Access-Control-Request-Headers", "authorization,content-type"}});
    SCOPED_TRACE(target);
    expect_empty(reply, 204);
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), test::cors_origin);
    EXPECT_FALSE(reply.header("Access-Control-Allow-Methods").empty());
    EXPECT_FALSE(reply.header("Access-Control-Allow-Headers").empty());
  }
}

}  // namespace
