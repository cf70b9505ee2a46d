// What a manager sends the trade server, read in this process: members of
// the wrong kind are refusals, never exceptions or undefined behaviour (the
// cases the fuzzer found among them: numbers too large for their fields and
// a chart window at the ends of the number range).

#include "engine/server.h"
#include "sim_fixture.h"
#include "trade_server/calls.h"
#include "trade_server/messages.h"

#include <fstream>

namespace sim::trade {
namespace {

using nlohmann::json;

TEST(trade_server_messages, MalformedHellosAreRefused) {
  const json good = {{"protocol", 2}, {"login", 1000}, {"password", "manager"}, {"session", 1}, {"heartbeat_ms", 2000}};
  ASSERT_TRUE(parse_hello(good.dump()));
  const std::pair<const char*, json> wrong[] = {
      {"protocol", "2"}, {"protocol", 3},     {"login", "1000"},      {"login", -1},        {"password", 5},
      {"session", 1.5},  {"heartbeat_ms", 5}, {"heartbeat_ms", 1e30}, {"session", nullptr}, {"login", json::array()},
  };
  for (const auto& [member, value] : wrong) {
    json hello = good;
    hello[member] = value;
    EXPECT_FALSE(parse_hello(hello.dump())) << member << " " << value;
  }
  EXPECT_FALSE(parse_hello("[1]"));
  EXPECT_FALSE(parse_hello("not json"));
}

TEST(trade_server_messages, SendsWithMembersOfTheWrongKindAreRefusedUnderTheirKey) {
  // Built here, numbers are signed unless said otherwise; read from text,
  // a number without a sign is unsigned.
  const json request = {{"login", 10001u}, {"symbol", "EURUSD"}, {"volume", 1000000u}};
  EXPECT_TRUE(send_request({{"op", "send"}, {"key", 1u}, {"request", request}}));
  const std::pair<const char*, json> wrong[] = {
      {"volume", 1e30}, {"volume", 1.5}, {"volume", -1}, {"login", -1e30}, {"symbol", 5}, {"type", "buy"},
  };
  for (const auto& [member, value] : wrong) {
    json call = {{"op", "send"}, {"key", 1u}, {"request", request}};
    call["request"][member] = value;
    EXPECT_EQ(send_key(call), 1u);
    EXPECT_FALSE(send_request(call)) << member << " " << value;
  }
  EXPECT_FALSE(send_key({{"op", "send"}, {"key", "1"}}));
  EXPECT_FALSE(parse_call(R"({"op": 5})"));
}

TEST(trade_server_messages, ReadsWithArgumentsOfTheWrongKindAnswerInvalidParameters) {
  testing::temp_folder folder;
  std::ofstream(folder.path() / "world.json") << testing::test_world();
  server engine(folder.path(), [](const event&) {});
  ASSERT_EQ(engine.connect("trade-server:1", 1000, "manager", 60000), MT_RET_OK);
  const json calls[] = {
      {{"op", "user"}, {"login", 1e30}},
      {{"op", "user"}, {"login", -1}},
      {{"op", "position"}, {"ticket", -2.5}},
      {{"op", "history_deals"}, {"login", 10001u}, {"from", 0}, {"to", "now"}, {"offset", 0u}, {"total", 0u}},
      {{"op", "symbol"}, {"symbol", 1}, {"group", "real\\standard"}},
  };
  for (const json& call : calls) EXPECT_EQ(answer_read(engine, call)["code"], MT_RET_ERR_PARAMS) << call;
  // A window at the very end of the number range: nothing there, and no
  // overflow on the way.
  const json far =
      answer_read(engine, {{"op", "bars"}, {"symbol", "EURUSD"}, {"from", INT64_MAX - 6}, {"to", INT64_MAX}});
  EXPECT_EQ(far["code"], MT_RET_OK);
  EXPECT_TRUE(far["data"].empty());
}

}  // namespace
}  // namespace sim::trade
