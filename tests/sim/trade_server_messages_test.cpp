// What a manager sends the trade server, read in this process: members of
// the wrong kind are refusals, never exceptions or undefined behaviour (the
// cases the fuzzer found among them: numbers too large for their fields and
// a chart window at the ends of the number range).

#include "earlier_format_files.h"
#include "engine/server/server.h"
#include "sim_fixture.h"
#include "trade_server/calls.h"
#include "trade_server/history_reply.h"
#include "trade_server/messages.h"

#include <fstream>
#include <optional>

namespace sim::trade {
namespace {

using nlohmann::json;

// The payload of a read's reply frame.
json answer_read(server& engine, const json& call) {
  return json::parse(reply_to_read(engine, 1, call).substr(wire::header_size));
}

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

// A history reply is written into its frame a slice of records at a time
// and refused with code 4 as soon as it passes the frame's bound; it used to
// be refused only after the whole window had been read, made a document and
// encoded. Small bounds and slices here stand for 16 MiB and 4096 records.
TEST(trade_server_messages, HistoryRepliesFitUpToTheFrameBoundAndAreRefusedPastIt) {
  testing::temp_folder folder;
  std::ofstream(folder.path() / "world.json") << testing::test_world();
  earlier_state earlier;
  for (std::uint32_t i = 0; i < 10; ++i) {
    order_record order;
    order.ticket = 100001 + i;
    order.login = 10001;
    order.symbol = "EURUSD";
    order.state = MT_ORDER_STATE_FILLED;
    order.time_setup_msc = order.time_done_msc = (i + 1) * 1000;
    earlier.history_orders.push_back(order);
    deal_record deal;
    deal.ticket = 500001 + i;
    deal.login = 10001;
    deal.order = order.ticket;
    deal.symbol = "EURUSD";
    deal.time_msc = order.time_done_msc;
    earlier.deals.push_back(deal);
  }
  earlier.live.next_order = 100011;
  earlier.live.next_deal = 500011;
  testing::write_snapshot(folder.path(), testing::snapshot_of(earlier));
  server engine(folder.path(), [](const event&) {});
  ASSERT_EQ(engine.connect("trade-server:1", 1000, "manager", 60000), MT_RET_OK);

  const auto reply_of = [](const json& records) { return json{{"code", MT_RET_OK}, {"data", records}}.dump(); };
  // What a frame's length counts of a reply: its type, id and payload.
  const auto length_of = [&](const json& records) { return reply_of(records).size() + wire::header_size - 4; };
  const auto deals = [&](std::size_t first, std::size_t count) {
    return json(std::vector<deal_record>(earlier.deals.begin() + first, earlier.deals.begin() + first + count));
  };
  const json all_deals = deals(0, 10);
  const json all_orders = earlier.history_orders;
  struct bound_case {
    const char* name;
    history_kind kind;
    std::uint32_t offset;
    std::uint32_t total;
    history_bounds bounds;
    std::optional<json> data;  // nothing: refused
  };
  const bound_case cases[] = {
      {"every deal, the bound their reply's length", history_kind::deals, 0, 0, {length_of(all_deals), 3}, all_deals},
      {"every deal, the bound a byte less", history_kind::deals, 0, 0, {length_of(all_deals) - 1, 3}, std::nullopt},
      {"every order, the bound their reply's length",
       history_kind::orders,
       0,
       0,
       {length_of(all_orders), 4},
       all_orders},
      {"every order, the bound a byte less", history_kind::orders, 0, 0, {length_of(all_orders) - 1, 4}, std::nullopt},
      {"a page of a history too long for the bound",
       history_kind::deals,
       3,
       4,
       {length_of(deals(3, 4)), 3},
       deals(3, 4)},
      {"a page running past the end", history_kind::deals, 8, 5, {length_of(all_deals), 2}, deals(8, 2)},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::string frame =
        history_reply(engine, 7, item.kind, {10001, 0, 100, item.offset, item.total}, item.bounds);
    const auto header = wire::decode_header(frame);
    ASSERT_TRUE(header);
    EXPECT_EQ(header->type, wire::frame_type::reply);
    EXPECT_EQ(header->id, 7u);
    EXPECT_EQ(header->body_size, frame.size() - 4);
    const std::string expected = item.data ? reply_of(*item.data) : json{{"code", MT_RET_ERR_DATA}}.dump();
    EXPECT_EQ(frame.substr(wire::header_size), expected);
  }
}

}  // namespace
}  // namespace sim::trade
