// Every dealer action with its success and its main refusals, as one table
// run against a market with fixed prices (EURUSD 1.10000 / 1.10010, stops
// level 10 points).

#include "trading_fixture.h"

namespace sim::testing {
namespace {

constexpr std::uint64_t alice = 10001;  // real\standard, 10000 USD
constexpr std::uint64_t bruno = 10002;  // real\standard, 50000 USD
constexpr std::uint64_t chloe = 10003;  // real\standard, 2500 USD
constexpr std::uint64_t elena = 10005;  // real\euro, cannot see BTCUSD

// Symbols in every trade mode, and one whose session never opens.
constexpr const char* restricted_symbols = R"("symbols": {
  "GBPUSD": {"trade_mode": "long_only"}, "USDJPY": {"trade_mode": "short_only"},
  "EURCHF": {"trade_mode": "close_only"}, "US500": {"trade_mode": "disabled"},
  "DE40": {"sessions": [{"days": [0], "open": "00:00", "close": "00:00"}]}})";

// Tickets that the cases refer to, made before the table runs.
enum class ref { none, own_position, modified_position, other_position, closed_position, own_order, other_order };

// position and order name tickets made before the table runs; the loop replaces them with real
// tickets only for the actions that use them.
struct action_case {
  const char* name;
  trade_fields fields;
  MTAPIRES expected;
  ref position = ref::none;
  ref order = ref::none;
};

// Price 0: the deal is made at the market price.
trade_fields market(std::uint64_t login, const char* symbol, std::uint32_t type, double lots, double sl = 0,
                    double tp = 0) {
  return {login, MT_TA_DEALER_POS_EXECUTE, type, symbol, lots, 0, sl, tp};
}
// Always EURUSD at 0.1 lots. The action parameter lets a case send a pending order type through
// another action.
trade_fields pending(std::uint64_t login, std::uint32_t type, double price, double sl = 0, double tp = 0,
                     std::uint32_t action = MT_TA_DEALER_ORD_PENDING) {
  return {login, action, type, "EURUSD", 0.1, price, sl, tp};
}
// Always alice on EURUSD with lots 0. Lots 0 is how the loop tells a close by ticket from a market
// deal, which carries lots.
trade_fields with_action(std::uint32_t action, std::uint32_t type = MT_OP_SELL, double price = 0, double sl = 0,
                         double tp = 0) {
  return {alice, action, type, "EURUSD", 0, price, sl, tp};
}

// Runs in order, and later rows depend on earlier ones. For example, "remove it again" expects
// MT_RET_ERR_NOTFOUND only because "remove an order" ran first, and the order's last price,
// 1.0940, comes from "change an order's price". In "buy stop inside the stops level", 1.10015 is 5
// points above the ask of 1.10010, under the level of 10.
const action_case cases[] = {
    // Market deals.
    {"buy", market(alice, "EURUSD", MT_OP_BUY, 0.1), MT_RET_REQUEST_DONE},
    {"sell with stops", market(alice, "EURUSD", MT_OP_SELL, 0.1, 1.1020, 1.0950), MT_RET_REQUEST_DONE},
    {"volume below the minimum", market(alice, "EURUSD", MT_OP_BUY, 0.001), MT_RET_REQUEST_INVALID_VOLUME},
    {"volume off the step", market(alice, "EURUSD", MT_OP_BUY, 0.015), MT_RET_REQUEST_INVALID_VOLUME},
    {"volume above the maximum", market(alice, "EURUSD", MT_OP_BUY, 1000), MT_RET_REQUEST_INVALID_VOLUME},
    {"group volume limits", market(elena, "XAUUSD", MT_OP_BUY, 0.05), MT_RET_REQUEST_INVALID_VOLUME},
    {"stop loss above the bid of a buy", market(alice, "EURUSD", MT_OP_BUY, 0.1, 1.1005), MT_RET_REQUEST_INVALID_STOPS},
    {"take profit below the bid of a buy", market(alice, "EURUSD", MT_OP_BUY, 0.1, 0, 1.0990),
     MT_RET_REQUEST_INVALID_STOPS},
    {"stop loss inside the stops level", market(alice, "EURUSD", MT_OP_BUY, 0.1, 1.09995),
     MT_RET_REQUEST_INVALID_STOPS},
    {"stop loss below the ask of a sell", market(alice, "EURUSD", MT_OP_SELL, 0.1, 1.1000),
     MT_RET_REQUEST_INVALID_STOPS},
    {"trade disabled", market(alice, "US500", MT_OP_BUY, 0.1), MT_RET_REQUEST_TRADE_DISABLED},
    {"market closed", market(alice, "DE40", MT_OP_BUY, 0.1), MT_RET_REQUEST_MARKET_CLOSED},
    {"no money", market(chloe, "XAUUSD", MT_OP_BUY, 10), MT_RET_REQUEST_NO_MONEY},
    {"long only", market(alice, "GBPUSD", MT_OP_SELL, 0.1), MT_RET_REQUEST_LONG_ONLY},
    {"short only", market(alice, "USDJPY", MT_OP_BUY, 0.1), MT_RET_REQUEST_SHORT_ONLY},
    {"close only", market(alice, "EURCHF", MT_OP_BUY, 0.1), MT_RET_REQUEST_CLOSE_ONLY},
    {"no prices yet", market(alice, "EURNOK", MT_OP_BUY, 0.1), MT_RET_REQUEST_NO_PRICES},
    {"unknown symbol", market(alice, "NOSUCH", MT_OP_BUY, 0.1), MT_RET_REQUEST_INVALID},
    {"symbol hidden from the group", market(elena, "BTCUSD", MT_OP_BUY, 0.1), MT_RET_REQUEST_INVALID},
    {"pending type as a market deal", market(alice, "EURUSD", MT_OP_BUY_LIMIT, 0.1), MT_RET_REQUEST_INVALID},
    {"unknown account", market(99999, "EURUSD", MT_OP_BUY, 0.1), MT_RET_ERR_NOTFOUND},
    {"unknown action", with_action(299), MT_RET_REQUEST_INVALID},
    // Closing by position ticket.
    {"close a position", with_action(MT_TA_DEALER_POS_EXECUTE), MT_RET_REQUEST_DONE, ref::own_position},
    {"close another account's position", with_action(MT_TA_DEALER_POS_EXECUTE), MT_RET_AUTH_ACCOUNT_INVALID,
     ref::other_position},
    {"close a closed position", with_action(MT_TA_DEALER_POS_EXECUTE), MT_RET_REQUEST_POSITION_CLOSED,
     ref::closed_position},
    {"close in the position's own direction", with_action(MT_TA_DEALER_POS_EXECUTE, MT_OP_BUY), MT_RET_REQUEST_INVALID,
     ref::modified_position},
    // Pending orders.
    {"buy limit below the market", pending(alice, MT_OP_BUY_LIMIT, 1.0950), MT_RET_REQUEST_PLACED},
    {"sell limit above the market", pending(alice, MT_OP_SELL_LIMIT, 1.1050), MT_RET_REQUEST_PLACED},
    {"buy stop above the market", pending(alice, MT_OP_BUY_STOP, 1.1050), MT_RET_REQUEST_PLACED},
    {"sell stop below the market", pending(alice, MT_OP_SELL_STOP, 1.0950, 1.0990, 1.0900), MT_RET_REQUEST_PLACED},
    {"buy limit above the market", pending(alice, MT_OP_BUY_LIMIT, 1.1050), MT_RET_REQUEST_INVALID_PRICE},
    {"sell stop above the market", pending(alice, MT_OP_SELL_STOP, 1.1050), MT_RET_REQUEST_INVALID_PRICE},
    {"buy stop inside the stops level", pending(alice, MT_OP_BUY_STOP, 1.10015), MT_RET_REQUEST_INVALID_PRICE},
    {"pending order without a price", pending(alice, MT_OP_BUY_LIMIT, 0), MT_RET_REQUEST_INVALID_PRICE},
    {"stop loss above a buy limit", pending(alice, MT_OP_BUY_LIMIT, 1.0950, 1.0960), MT_RET_REQUEST_INVALID_STOPS},
    {"market type as a pending order", pending(alice, MT_OP_BUY, 1.0950), MT_RET_REQUEST_INVALID},
    // Position stops.
    {"change a position's stops", with_action(MT_TA_DEALER_POS_MODIFY, 0, 0, 1.0950, 1.1050), MT_RET_REQUEST_DONE,
     ref::modified_position},
    {"stop loss above the bid of a buy position", with_action(MT_TA_DEALER_POS_MODIFY, 0, 0, 1.1050),
     MT_RET_REQUEST_INVALID_STOPS, ref::modified_position},
    {"stops of an unknown position", with_action(MT_TA_DEALER_POS_MODIFY, 0, 0, 1.0950), MT_RET_ERR_NOTFOUND},
    {"stops of another account's position", with_action(MT_TA_DEALER_POS_MODIFY, 0, 0, 1.0950),
     MT_RET_AUTH_ACCOUNT_INVALID, ref::other_position},
    {"stops of a closed position", with_action(MT_TA_DEALER_POS_MODIFY, 0, 0, 1.0950), MT_RET_REQUEST_POSITION_CLOSED,
     ref::closed_position},
    // Pending order changes and removal.
    {"change an order's price", with_action(MT_TA_DEALER_ORD_MODIFY, 0, 1.0940), MT_RET_REQUEST_DONE, ref::none,
     ref::own_order},
    {"buy limit moved above the market", with_action(MT_TA_DEALER_ORD_MODIFY, 0, 1.1050), MT_RET_REQUEST_INVALID_PRICE,
     ref::none, ref::own_order},
    {"change an unknown order", with_action(MT_TA_DEALER_ORD_MODIFY, 0, 1.0940), MT_RET_ERR_NOTFOUND},
    {"change another account's order", with_action(MT_TA_DEALER_ORD_MODIFY, 0, 1.0940), MT_RET_AUTH_ACCOUNT_INVALID,
     ref::none, ref::other_order},
    {"remove another account's order", with_action(MT_TA_DEALER_ORD_REMOVE), MT_RET_AUTH_ACCOUNT_INVALID, ref::none,
     ref::other_order},
    {"remove an order", with_action(MT_TA_DEALER_ORD_REMOVE), MT_RET_REQUEST_DONE, ref::none, ref::own_order},
    {"remove it again", with_action(MT_TA_DEALER_ORD_REMOVE), MT_RET_ERR_NOTFOUND, ref::none, ref::own_order},
};

class sim_trading_actions : public trading_test {
 protected:
  // Every case runs against the fixed-price market with the restricted symbols added, so the
  // trade-mode and session cases have their symbols.
  void SetUp() override { start_market(restricted_symbols); }

  // A 0.1 lot EURUSD buy; the returned order number is used as the position ticket.
  std::uint64_t open(std::uint64_t login) {
    const trade_result result = dealer().market(login, "EURUSD", MT_OP_BUY, 0.1);
    EXPECT_EQ(result.code, MT_RET_REQUEST_DONE);
    return result.order;
  }
  // A buy limit at 1.0900, below the market, so it stays placed; its ticket is what the order
  // cases refer to.
  std::uint64_t place(std::uint64_t login) {
    const trade_result result = dealer().send(pending(login, MT_OP_BUY_LIMIT, 1.0900));
    EXPECT_EQ(result.code, MT_RET_REQUEST_PLACED);
    return result.order;
  }
};

TEST_F(sim_trading_actions, answer_each_case_with_its_code) {
  // ref::none maps to 999999, a ticket no step creates, so the "unknown" cases get
  // MT_RET_ERR_NOTFOUND.
  std::map<ref, std::uint64_t> tickets = {{ref::none, 999999}};
  tickets[ref::own_position] = open(alice);
  tickets[ref::modified_position] = open(alice);
  tickets[ref::other_position] = open(bruno);
  // Opened and then closed, so the "closed position" cases meet a ticket that once existed.
  tickets[ref::closed_position] = open(alice);
  ASSERT_EQ(dealer().close(alice, tickets[ref::closed_position], MT_OP_SELL).code, MT_RET_REQUEST_DONE);
  tickets[ref::own_order] = place(alice);
  tickets[ref::other_order] = place(bruno);

  for (const action_case& item : cases) {
    trade_fields fields = item.fields;
    // Only the by-ticket closes from with_action match: they have EURUSD and lots 0. Market deals
    // carry lots, and "unknown action" uses action 299, so neither gets a ticket.
    if (fields.action == MT_TA_DEALER_POS_EXECUTE && fields.symbol == "EURUSD" && fields.lots == 0)
      fields.position = tickets[item.position];
    if (fields.action == MT_TA_DEALER_POS_MODIFY) fields.position = tickets[item.position];
    if (fields.action == MT_TA_DEALER_ORD_MODIFY || fields.action == MT_TA_DEALER_ORD_REMOVE)
      fields.order = tickets[item.order];
    const trade_result result = dealer().send(fields);
    EXPECT_EQ(result.code, item.expected) << item.name;
    // Every answer, refusals included, names the manager that sent the request.
    EXPECT_EQ(result.source_login, sim_manager::manager_login) << item.name;
    if (item.expected == MT_RET_REQUEST_DONE || item.expected == MT_RET_REQUEST_PLACED) {
      EXPECT_NE(result.order, 0u) << item.name;
    }
  }

  // The successful changes are in place.
  owned<IMTPosition> position(api().PositionCreate());
  // modified_position is still open, because closing it in its own direction was refused. It
  // carries the stops set by "change a position's stops".
  ASSERT_EQ(api().PositionGetByTicket(tickets[ref::modified_position], position.get()), MT_RET_OK);
  EXPECT_DOUBLE_EQ(position->PriceSL(), 1.0950);
  EXPECT_DOUBLE_EQ(position->PriceTP(), 1.1050);
  owned<IMTOrder> order(api().OrderCreate());
  // own_order is gone from the open orders, while bruno's order was left untouched by the refused
  // change and removal.
  EXPECT_EQ(api().OrderGet(tickets[ref::own_order], order.get()), MT_RET_ERR_NOTFOUND);
  ASSERT_EQ(api().OrderGet(tickets[ref::other_order], order.get()), MT_RET_OK);
  EXPECT_EQ(order->State(), MT_ORDER_STATE_PLACED);
  owned<IMTOrderArray> history(api().OrderCreateArray());
  ASSERT_EQ(api().HistoryRequestPage(alice, 0, INT32_MAX, 0, 0, history.get()), MT_RET_OK);
  // The newest history entry for alice is the removed order. Its price, 1.0940, comes from the
  // earlier change, because the later move above the market was refused.
  const IMTOrder* removed = history->Next(history->Total() - 1);
  EXPECT_EQ(removed->Order(), tickets[ref::own_order]);
  EXPECT_EQ(removed->State(), MT_ORDER_STATE_CANCELED);
  EXPECT_DOUBLE_EQ(removed->PriceOrder(), 1.0940);
}

}  // namespace
}  // namespace sim::testing
