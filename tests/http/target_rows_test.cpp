// What a client sees for targets with odd bytes, long query strings,
// preflights and unknown methods: one row per request, sent over loopback
// to the /v1 interface served in-process, as any client would send it.

#include <algorithm>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include "gateway_fixture.h"
#include "support/log_capture.h"

namespace {

using korvex::test::header_list;
using korvex::test::http_reply;
using nlohmann::json;

constexpr std::uint64_t trader = 10001;

// Each symbol is 26 copies of one letter plus 1000+i, for example 26 'A' then "1000" for i = 0 and
// 26 'B' then "1027" for i = 27, so the symbols are all distinct and none is known.
std::string symbol_query(int count) {
  std::string query;
  for (int i = 0; i < count; ++i) {
    query += (i == 0 ? "?symbol=" : "&symbol=") + std::string(26, 'A' + i % 26) + std::to_string(1000 + i);
  }
  return query;
}

// The body of a code 3 gateway error with the given message.
std::string code3(const std::string& message) { return json({{"code", 3}, {"error", message}}).dump(); }

class target_rows : public test::shared_gateway<> {};

TEST_F(target_rows, each_request_gets_the_answer_a_client_expects) {
  // Without Access-Control-Request-Headers the answer allows "Authorization, Content-Type"; when
  // the preflight names its headers, that list comes back as sent.
  const header_list preflight = {{"Origin", test::cors_origin}, {"Access-Control-Request-Method", "POST"}};
  header_list preflight_naming = preflight;
  preflight_naming.emplace_back("Access-Control-Request-Headers", "authorization,content-type");
  const struct {
    std::string method;
    std::string target;
    std::uint64_t login;
    header_list headers;
    unsigned status;
    std::string body;
    std::string header;  // a header the answer must carry, with its value
    std::string value;
  } rows[] = {
      {"GET",
       "/v1/ticks/snapshot?symbol[]=EURUSD",
       trader,
       {},
       400,
       code3("symbol parameter is required"),
       "Content-Type",
       "application/json"},
      {"GET", "/v1/ping?x=[1]", trader, {}, 204, "", "", ""},
      {"GET", "/v1/ping?x={a|b^c}&y=%zz&z=100%", trader, {}, 204, "", "", ""},
      {"GET", "/v1/ticks/snapshot?symbol=EURUSD&odd=[%zz]", trader, {}, 200, "", "Content-Type", "application/json"},
      {"GET", "/v1/ticks/snapshot" + symbol_query(512), trader, {}, 200, "[]", "", ""},
      {"GET", "/v1/ticks/snapshot" + symbol_query(513), trader, {}, 400, code3("maximum symbol count exceed"), "", ""},
      {"OPTIONS", "/v1/orders/market", 0, preflight, 204, "", "Access-Control-Allow-Headers",
       "Authorization, Content-Type"},
      {"OPTIONS", "/v1/orders/market", 0, preflight_naming, 204, "", "Access-Control-Allow-Headers",
       "authorization,content-type"},
      {"PROPFIND", "/v1/ping", 0, {}, 403, "", "", ""},
      {"PROPFIND", "/v1/ping", trader, {}, 405, "", "Allow", "GET"},
      {"PURGE", "/v1/orders/market", trader, {}, 405, "", "Allow", "POST"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.method + " " + row.target.substr(0, 80));
    const http_reply reply = gateway_->request(row.method, row.target, row.login, row.headers);
    EXPECT_EQ(reply.status, row.status);
    // A 200 row with no expected body holds live prices, so its body is not compared.
    if (row.status != 200 || !row.body.empty()) {
      EXPECT_EQ(reply.body, row.body);
    }
    if (!row.header.empty()) {
      EXPECT_EQ(reply.header(row.header), row.value);
    }
    EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), test::cors_origin);
  }
}

// Unlike the encoded form in routes_test, the brackets here are sent raw, and the log shows the
// target as it was sent.
TEST_F(target_rows, a_bracketed_symbol_key_is_logged_like_any_missing_symbol) {
  korvex::test::log_capture log;
  gateway_->request("GET", "/v1/ticks/snapshot?symbol[]=EURUSD", trader);
  const auto lines = log.lines();
  EXPECT_NE(std::find(lines.begin(), lines.end(),
                      "[error] req: /v1/ticks/snapshot?symbol[]=EURUSD, resp: symbol parameter is required"),
            lines.end())
      << testing::PrintToString(lines);
}

}  // namespace
