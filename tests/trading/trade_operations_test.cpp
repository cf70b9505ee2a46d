// The trade operations against a scripted library: which checks refuse what
// (and that a refusal sends nothing), and every field each operation puts
// into its request. Entity objects come from the simulator's factories; the
// request is a recording one.

#include "mt5/errors.h"
#include "mt5/lots_to_volume.h"

#include "../mt5/simulator_fixture.h"
#include "scripted_session.h"

#include <gtest/gtest.h>

#include <cmath>
#include <limits>
#include <string>

namespace korvex {
namespace {

using ::testing::_;
using testing::code_of;
using testing::expect_refused;
using ::testing::Invoke;
using testing::recording_request;
using ::testing::Return;

constexpr std::uint64_t account = 10001;
// OrderGet and PositionGetByTicket answer for any ticket, so these only have to match the order
// and position fields that are checked.
constexpr std::uint64_t order_ticket = 77;
constexpr std::uint64_t position_ticket = 88;
// The ticket the default DealerSend reports with a done verdict; a successful place or close
// returns it.
constexpr std::uint64_t result_ticket = 9001;
// Request volumes are whole units, 100000000 per lot, so 0.01 lot is 1000000 units.
constexpr std::uint64_t units_per_lot = 100000000;

class trade_operations : public testing::simulator_suite<testing::loaded_simulator> {
 protected:
  trade_operations() {
    auto& fake = scripted.fake;
    // The entity factories forward to the simulator's library, so the operations get working
    // objects.
    ON_CALL(fake, UserCreate()).WillByDefault(Invoke([] { return api().UserCreate(); }));
    ON_CALL(fake, GroupCreate()).WillByDefault(Invoke([] { return api().GroupCreate(); }));
    ON_CALL(fake, SymbolCreate()).WillByDefault(Invoke([] { return api().SymbolCreate(); }));
    ON_CALL(fake, OrderCreate()).WillByDefault(Invoke([] { return api().OrderCreate(); }));
    ON_CALL(fake, PositionCreate()).WillByDefault(Invoke([] { return api().PositionCreate(); }));
    // Each request creation is counted and replaces the one recording_request, so request holds
    // the latest operation's fields and requests_made shows whether any operation got that far.
    ON_CALL(fake, RequestCreate()).WillByDefault(Invoke([this] {
      ++requests_made;
      request = recording_request{};
      return &request;
    }));
    // Every login exists and belongs to the group real\\standard.
    ON_CALL(fake, UserRequest(_, _)).WillByDefault([](std::uint64_t login, IMTUser* user) {
      user->Login(login);
      user->Group(u"real\\standard");
      return MT_RET_OK;
    });
    ON_CALL(fake, GroupRequest(_, _)).WillByDefault([](const MTAPISTR* name, IMTConGroup* group) {
      group->Group(name);
      return MT_RET_OK;
    });
    // Any symbol name is answered as EURUSD with 5 digits, a minimum of 0.01 lot, a maximum of 100
    // lots and the fixture's volume_step, so a test changes the step by setting volume_step.
    ON_CALL(fake, SymbolGet(_, _, _)).WillByDefault([this](const MTAPISTR*, const MTAPISTR*, IMTConSymbol* symbol) {
      symbol->Symbol(u"EURUSD");
      symbol->Digits(5);
      symbol->VolumeMinExt(units_per_lot / 100);
      symbol->VolumeMaxExt(100 * units_per_lot);
      symbol->VolumeStepExt(volume_step);
      return MT_RET_OK;
    });
    // Every order is a GBPUSD buy limit at 1.25 with stops 1.2 and 1.3, owned by owner; setting
    // owner to another login triggers the ownership refusal.
    ON_CALL(fake, OrderGet(_, _)).WillByDefault([this](std::uint64_t ticket, IMTOrder* order) {
      order->Order(ticket);
      order->Login(owner);
      order->Symbol(u"GBPUSD");
      order->Digits(4);
      order->Type(MT_OP_BUY_LIMIT);
      order->PriceOrder(1.25);
      order->PriceSL(1.2);
      order->PriceTP(1.3);
      return MT_RET_OK;
    });
    // Every position is a USDJPY sell of 30000000 units, or 0.3 lot, with stops 152.5 and 149.25.
    ON_CALL(fake, PositionGetByTicket(_, _)).WillByDefault([this](std::uint64_t ticket, IMTPosition* position) {
      position->Position(ticket);
      position->Login(owner);
      position->Symbol(u"USDJPY");
      position->Digits(3);
      position->Action(MT_POSITION_SELL);
      position->VolumeExt(30000000);
      position->PriceSL(152.5);
      position->PriceTP(149.25);
      return MT_RET_OK;
    });
    // Counts each send and reports the done verdict before DealerSend returns, so an operation
    // must cope with a verdict that arrives before its send call ends.
    ON_CALL(fake, DealerSend(_, _, _)).WillByDefault([this](IMTRequest*, IMTDealerSink*, std::uint32_t& id) {
      ++sent;
      id = 1;
      scripted.notify(id, MT_RET_REQUEST_DONE, result_ticket);
      return MT_RET_OK;
    });
  }

  mt5_manager& session() { return scripted.session(); }

  // Places on account with both stops 0; a price of 0 suits market kinds but is refused for
  // pending ones.
  std::uint64_t place(double volume, order_kind kind = order_kind::market_buy, double price = 0) {
    return session().place_order(account, "EURUSD", volume, kind, 0, 0, price);
  }

  testing::scripted_session scripted;
  recording_request request;
  int requests_made = 0;
  int sent = 0;
  // 1000000 units, the 0.01-lot step that the volume checks use by default.
  std::uint64_t volume_step = units_per_lot / 100;
  std::uint64_t owner = account;
};

// From the cases: 0.015 lots is exactly 1500000 units and 1e-9 lots is 0; a negative lot count
// gives at least 2^63, which is above any maximum, and 1e300 or NaN give the largest uint64_t.
TEST(lots_to_volume, converts_with_the_bias_and_wraps_negatives_above_every_maximum) {
  EXPECT_EQ(lots_to_volume(0.1), 10000000u);
  EXPECT_EQ(lots_to_volume(1.5), 150000000u);
  EXPECT_EQ(lots_to_volume(0.015), 1500000u);
  EXPECT_EQ(lots_to_volume(0.0), 0u);
  EXPECT_EQ(lots_to_volume(1e-9), 0u);
  EXPECT_EQ(lots_to_volume(30000000.25), 3000000025000000ull);
  EXPECT_GE(lots_to_volume(-0.1), 1ull << 63);
  EXPECT_GE(lots_to_volume(-30000000.5), 1ull << 63);
  EXPECT_EQ(lots_to_volume(1e300), std::numeric_limits<std::uint64_t>::max());
  EXPECT_EQ(lots_to_volume(std::nan("")), std::numeric_limits<std::uint64_t>::max());
}

struct volume_case {
  double lots;
  std::uint64_t step;
  const char* refusal;  // nullptr: accepted
};

TEST_F(trade_operations, volumes_are_checked_in_whole_units_before_anything_is_sent) {
  constexpr std::uint64_t step = units_per_lot / 100;
  // 0.015 lots is 1500000 units, not a multiple of 1000000; 0.001 lots is 100000, under the
  // 1000000 minimum; 1000 lots is over the 100-lot maximum; -0.1 converts to at least 2^63 and is
  // refused as over the maximum, not under the minimum.
  const volume_case cases[] = {
      {0.1, step, nullptr},
      {100, step, nullptr},
      {0.015, step, "step lots mismatch"},
      {0.001, step, "min lots exceed"},
      {1e-9, step, "min lots exceed"},
      {0, step, "min lots exceed"},
      {1000, step, "max lots exceed"},
      {-0.1, step, "max lots exceed"},
      // A symbol without a volume step takes no volume at all.
      {0.1, 0, "step lots mismatch"},
  };
  for (const volume_case& c : cases) {
    SCOPED_TRACE(std::to_string(c.lots) + " lots, step " + std::to_string(c.step));
    volume_step = c.step;
    // Reset for each case, so each one shows whether its own placing reached DealerSend.
    sent = 0;
    if (c.refusal == nullptr) {
      EXPECT_EQ(place(c.lots), result_ticket);
      EXPECT_EQ(sent, 1);
      continue;
    }
    // Every volume refusal is a request_validation_exception with code 10014 and the case's text.
    expect_refused<request_validation_exception>([&] { place(c.lots); }, 10014, c.refusal);
    EXPECT_EQ(sent, 0);
  }
}

TEST_F(trade_operations, kinds_pick_type_action_and_filling_and_pending_kinds_need_a_price) {
  struct kind_case {
    order_kind kind;
    const char* type;
    const char* action;
    const char* filling;
  };
  // The type, action and filling values as the recording request holds them in text; the two
  // market kinds share one action and filling, and the four pending kinds share another.
  const kind_case kinds[] = {
      {order_kind::market_buy, "0", "200", "0"}, {order_kind::market_sell, "1", "200", "0"},
      {order_kind::stop_buy, "4", "201", "2"},   {order_kind::stop_sell, "5", "201", "2"},
      {order_kind::limit_buy, "2", "201", "2"},  {order_kind::limit_sell, "3", "201", "2"},
  };
  for (const kind_case& k : kinds) {
    SCOPED_TRACE(static_cast<int>(k.kind));
    // Every kind is given a price of 1.1, so the pending kinds pass their price check.
    EXPECT_EQ(place(0.1, k.kind, 1.1), result_ticket);
    EXPECT_EQ(request.fields().at("type"), k.type);
    EXPECT_EQ(request.fields().at("action"), k.action);
    EXPECT_EQ(request.fields().at("filling"), k.filling);
  }
  sent = 0;
  // Kinds 0 and 7 lie outside the six above and are refused with 10035.
  for (const auto kind : {order_kind{0}, order_kind{7}}) {
    EXPECT_EQ(code_of([&] { place(0.1, kind); }), 10035u);
  }
  // The volume is checked before the kind.
  EXPECT_EQ(code_of([&] { place(0.015, order_kind{7}); }), 10014u);
  // A pending price within 1e-10 of zero counts as missing, whatever its sign.
  for (const double missing : {0.0, 1e-10, -1e-10}) {
    expect_refused<request_validation_exception>([&] { place(0.1, order_kind::limit_buy, missing); }, 10015,
                                                 "pending must be not null");
  }
  // None of the refused placings since the reset reached DealerSend.
  EXPECT_EQ(sent, 0);
}

TEST_F(trade_operations, refusals_before_the_trade_server_is_asked) {
  // Neither lookup may happen: each of the three refusals below comes before the symbol or the
  // order is read.
  EXPECT_CALL(scripted.fake, SymbolGet(_, _, _)).Times(0);
  EXPECT_CALL(scripted.fake, OrderGet(_, _)).Times(0);
  expect_refused<not_found_exception>([&] { session().place_order(account, "", 0.1, order_kind::market_buy, 0, 0, 0); },
                                      13, "symbol");
  // Stops and price all within 1e-10 of zero count as null, so the change is refused with 10013
  // before the order is read.
  expect_refused<request_validation_exception>([&] { session().modify_order(account, order_ticket, 1e-10, -1e-10, 0); },
                                               10013, "all params input are null");
  // Login 0 is refused with 13 as well.
  EXPECT_EQ(code_of([&] { session().place_order(0, "EURUSD", 0.1, order_kind::market_buy, 0, 0, 0); }), 13u);
  // None of the three got as far as creating a request.
  EXPECT_EQ(requests_made, 0);
}

TEST_F(trade_operations, another_accounts_order_or_position_is_refused_before_a_request_is_made) {
  // The lookups now name another login as owner, so each order or position operation is refused
  // with 1001 before it creates a request.
  owner = account + 1;
  EXPECT_EQ(code_of([&] { session().modify_order(account, order_ticket, 0, 0, 1.26); }), 1001u);
  EXPECT_EQ(code_of([&] { session().cancel_order(account, order_ticket); }), 1001u);
  EXPECT_EQ(code_of([&] { session().modify_position(account, position_ticket, 150, 0); }), 1001u);
  EXPECT_EQ(code_of([&] { session().close_position(account, position_ticket); }), 1001u);
  EXPECT_EQ(requests_made, 0);
}

TEST_F(trade_operations, a_refused_trade_carries_the_trade_servers_code) {
  // The verdict is now no-money, which a placing reports as code 10019.
  ON_CALL(scripted.fake, DealerSend(_, _, _)).WillByDefault([this](IMTRequest*, IMTDealerSink*, std::uint32_t& id) {
    id = 2;
    scripted.notify(id, MT_RET_REQUEST_NO_MONEY, 0);
    return MT_RET_OK;
  });
  EXPECT_EQ(code_of([&] { place(0.1); }), 10019u);
  // When DealerSend itself fails, the close is refused with code 3.
  EXPECT_CALL(scripted.fake, DealerSend(_, _, _)).WillOnce(Return(MT_RET_ERR_PARAMS));
  EXPECT_EQ(code_of([&] { session().close_position(account, position_ticket); }), 3u);
  // The request is released even though sending it failed.
  EXPECT_TRUE(request.released());
}

struct fields_case {
  const char* name;
  std::function<std::uint64_t(mt5_manager&)> operation;  // the ticket it returns, or 0
  std::uint64_t ticket;
  recording_request::field_map fields;
};

TEST_F(trade_operations, each_operation_sends_exactly_its_fields) {
  // Every request carries the manager's login as source login and the account's login as login.
  const std::string manager = std::to_string(testing::manager_login);
  const std::string login = std::to_string(account);
  const fields_case cases[] = {
      {"market sell with a take profit; its price is not used",
       [](mt5_manager& s) {
         // Lower-case eurusd is sent as EURUSD, the name the symbol lookup gives; take profit
         // 1.123456789 rounds to 1.12346 at 5 digits; the price 9 and the zero stop loss send no
         // field.
         return s.place_order(account, "eurusd", 0.25, order_kind::market_sell, 0, 1.123456789, 9);
       },
       result_ticket,
       {{"action", "200"},
        {"type", "1"},
        {"filling", "0"},
        {"login", login},
        {"source login", manager},
        {"symbol", "EURUSD"},
        {"digits", "5"},
        {"volume", "25000000"},
        {"take profit", "1.12346"}}},
      {"stop buy with both stops",
       [](mt5_manager& s) {
         // At 5 digits the stop loss 1.0999949 rounds to 1.09999 and the price 1.1500051 to
         // 1.15001.
         return s.place_order(account, "EURUSD", 1, order_kind::stop_buy, 1.0999949, 1.2, 1.1500051);
       },
       result_ticket,
       {{"action", "201"},
        {"type", "4"},
        {"filling", "2"},
        {"login", login},
        {"source login", manager},
        {"symbol", "EURUSD"},
        {"digits", "5"},
        {"volume", "100000000"},
        {"price", "1.15001"},
        {"stop loss", "1.09999"},
        {"take profit", "1.2"}}},
      {"order change with only a price keeps the stops",
       [](mt5_manager& s) {
         // The price 1.26004 rounds to 1.26 at the order's 4 digits; stops of 0 keep the 1.2 and
         // 1.3 read from the order.
         s.modify_order(account, order_ticket, 0, 0, 1.26004);
         return std::uint64_t{0};
       },
       0,
       {{"action", "203"},
        {"type", "2"},
        {"login", login},
        {"source login", manager},
        {"symbol", "GBPUSD"},
        {"digits", "4"},
        {"order", "77"},
        {"price", "1.26"},
        {"stop loss", "1.2"},
        {"take profit", "1.3"}}},
      {"order change with only stops keeps the price",
       [](mt5_manager& s) {
         // The stop loss 1.19996 rounds to 1.2 at 4 digits, and a price of 0 keeps the order's
         // 1.25.
         s.modify_order(account, order_ticket, 1.19996, 1.31, 0);
         return std::uint64_t{0};
       },
       0,
       {{"action", "203"},
        {"type", "2"},
        {"login", login},
        {"source login", manager},
        {"symbol", "GBPUSD"},
        {"digits", "4"},
        {"order", "77"},
        {"price", "1.25"},
        {"stop loss", "1.2"},
        {"take profit", "1.31"}}},
      {"order cancel",
       [](mt5_manager& s) {
         // A cancel sends the order's identity only: no price, stops or volume.
         s.cancel_order(account, order_ticket);
         return std::uint64_t{0};
       },
       0,
       {{"action", "204"},
        {"type", "2"},
        {"login", login},
        {"source login", manager},
        {"symbol", "GBPUSD"},
        {"digits", "4"},
        {"order", "77"}}},
      {"position change: a level of 0 keeps the current one",
       [](mt5_manager& s) {
         // The stop loss 0 keeps 152.5; the take profit 150.1234 rounds to 150.123 at 3 digits; a
         // position change sends no type.
         s.modify_position(account, position_ticket, 0, 150.1234);
         return std::uint64_t{0};
       },
       0,
       {{"action", "202"},
        {"login", login},
        {"source login", manager},
        {"symbol", "USDJPY"},
        {"digits", "3"},
        {"position", "88"},
        {"stop loss", "152.5"},
        {"take profit", "150.123"}}},
      {"closing a sell position buys its whole volume at the market",
       [](mt5_manager& s) { return s.close_position(account, position_ticket); },
       result_ticket,
       {{"action", "200"},
        {"type", "0"},
        {"login", login},
        {"source login", manager},
        {"symbol", "USDJPY"},
        {"digits", "3"},
        {"position", "88"},
        {"volume", "30000000"}}},
  };
  for (const fields_case& c : cases) {
    SCOPED_TRACE(c.name);
    // Reset so that each operation must send exactly once.
    sent = 0;
    EXPECT_EQ(c.operation(session()), c.ticket);
    EXPECT_EQ(sent, 1);
    // Whole-map equality, so an extra field fails the case just as a missing one does.
    EXPECT_EQ(request.fields(), c.fields);
    // The request is released after every operation as well.
    EXPECT_TRUE(request.released());
  }
}

}  // namespace
}  // namespace korvex
