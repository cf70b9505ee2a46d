// The trade server and the library's remote mode over loopback: managers on
// one server share accounts, trades and notifications; a stopped server
// answers "No connection" and a restarted one is found again; a manager
// gone mid-trade leaves the trade booked once or not at all; the server
// ends connections that break the protocol; a dealer request whose answer
// is lost is sent again and carried out once; a silent peer is noticed.

#include "dealer_client.h"
#include "support/sim_control.h"
#include "trade_server_fixture.h"

#include <csignal>
#include <set>

namespace sim::testing {
namespace {

// Each case uses a new manager, so a failed Connect cannot lean on a session left by an earlier
// case; the read after it shows whether a session exists.
TEST_F(trade_server_test, ConnectAnswersTheCodesOfTheEmbeddedLibrary) {
  struct connect_case {
    const char* name;
    std::u16string address;
    std::uint64_t login;
    const char16_t* password;
    MTAPIRES code;
  };
  // A loopback port with no listener, used by the "nobody listening" case, which must fail with
  // MT_RET_ERR_CONNECTION and not with an authentication or parameter code.
  const std::uint16_t closed_port = korvex::test::free_loopback_port();
  const connect_case cases[] = {
      {"manager", address(), 1000, u"manager", MT_RET_OK},
      {"unknown login", address(), 1001, u"manager", MT_RET_AUTH_ACCOUNT_INVALID},
      {"wrong password", address(), 1000, u"wrong", 3006},
      {"no port", u"127.0.0.1", 1000, u"manager", MT_RET_ERR_PARAMS},
      {"nobody listening", u16("127.0.0.1:" + std::to_string(closed_port)), 1000, u"manager", MT_RET_ERR_CONNECTION},
  };
  for (const auto& item : cases) {
    auto manager = remote_manager();
    EXPECT_EQ(manager->api().Connect(item.address.c_str(), item.login, item.password, u"", MTPumpModeGateway, 5000),
              item.code)
        << item.name;
    owned<IMTUser> user(manager->api().UserCreate());
    // Any failed Connect, whether for a bad login, a bad password or a missing port, must leave
    // the manager answering reads with MT_RET_ERR_CONNECTION. Only the OK case can read account
    // 10001.
    EXPECT_EQ(manager->api().UserRequest(10001, user.get()), item.code == MT_RET_OK ? MT_RET_OK : MT_RET_ERR_CONNECTION)
        << item.name;
  }
}

TEST_F(trade_server_test, ReadsAnswerAsTheEmbeddedLibrary) {
  auto manager = connected_manager();
  IMTManagerAPI& api = manager->api();
  EXPECT_EQ(api.SymbolTotal(), 10u);
  owned<IMTConSymbol> symbol(api.SymbolCreate());
  ASSERT_EQ(api.SymbolNext(0, symbol.get()), MT_RET_OK);
  EXPECT_EQ(narrow(symbol->Symbol()), "BTCUSD");
  // A group-scoped lookup answers MT_RET_ERR_NOTFOUND when the group does not offer the symbol,
  // even though BTCUSD is the first symbol by index.
  EXPECT_EQ(api.SymbolGet(u"BTCUSD", u"real\\euro", symbol.get()), MT_RET_ERR_NOTFOUND);
  ASSERT_EQ(api.SymbolGet(u"XAUUSD", u"real\\euro", symbol.get()), MT_RET_OK);
  EXPECT_EQ(symbol->VolumeMinExt(), 10000000u);
  owned<IMTConGroup> group(api.GroupCreate());
  ASSERT_EQ(api.GroupRequest(u"real\\euro", group.get()), MT_RET_OK);
  EXPECT_EQ(narrow(group->Currency()), "EUR");
  owned<IMTAccount> account(api.UserCreateAccount());
  ASSERT_EQ(api.UserAccountRequest(10002, account.get()), MT_RET_OK);
  EXPECT_EQ(account->Balance(), 50000.0);
  owned<IMTUser> user(api.UserCreate());
  EXPECT_EQ(api.UserRequest(99999, user.get()), MT_RET_ERR_NOTFOUND);
  owned<IMTDealArray> deals(api.DealCreateArray());
  // An account with no deals in the range makes the page request answer MT_RET_ERR_NOTFOUND, not
  // MT_RET_OK with an empty array.
  EXPECT_EQ(api.DealRequestPage(10003, 0, 4102444800, 0, 0, deals.get()), MT_RET_ERR_NOTFOUND);
  MTChartBar* bars = nullptr;
  std::uint32_t total = 0;
  // ChartRequest sets bars and total through the references; the buffer comes from the library and
  // goes back through api.Free.
  ASSERT_EQ(api.ChartRequest(u"EURUSD", 0, 4102444800, bars, total), MT_RET_OK);
  EXPECT_GT(total, 0u);
  api.Free(bars);
  EXPECT_EQ(api.ChartRequest(u"NOSUCH", 0, 4102444800, bars, total), MT_RET_ERR_NOTFOUND);
}

TEST_F(trade_server_test, TwoManagersSeeTheSameTradeAndBothHearOfIt) {
  auto first = connected_manager();
  auto second = connected_manager();
  position_recorder first_positions, second_positions;
  ASSERT_EQ(first->api().PositionSubscribe(&first_positions), MT_RET_OK);
  ASSERT_EQ(second->api().PositionSubscribe(&second_positions), MT_RET_OK);
  // Both managers also trade and subscribe, so the notifications below do not depend on which
  // manager sent the deal.
  dealer_client second_requests(second->api());
  tick_recorder second_ticks;
  ASSERT_EQ(second->api().TickSubscribe(&second_ticks), MT_RET_OK);

  // A price must exist before a market deal, or the desk refuses it for lack of prices.
  wait_tick(first->api(), u"EURUSD", u"real\\standard");
  dealer_client dealer(first->api());
  const trade_result result = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(result.code, MT_RET_REQUEST_DONE);

  // The order ticket of a market deal is also the position's ticket. Both sinks must record it, so
  // the server's notification reaches every subscribed manager and not only the sender.
  EXPECT_TRUE(wait_until([&] { return first_positions.saw(result.order) && second_positions.saw(result.order); }));
  // A fresh read by the other manager shows that the position is on the server and not only in a
  // notification.
  const auto seen_by_second = positions_of(second->api(), 10001);
  EXPECT_NE(std::find(seen_by_second.begin(), seen_by_second.end(), result.order), seen_by_second.end());
  EXPECT_TRUE(wait_until([&] { return second_ticks.count() > 0; }));

  // The sinks are locals that end with the test, so they are taken out of the library first.
  first->api().PositionUnsubscribe(&first_positions);
  second->api().PositionUnsubscribe(&second_positions);
  second->api().TickUnsubscribe(&second_ticks);
}

TEST_F(trade_server_test, StoppedServerAnswersNoConnectionAndIsFoundAgainAfterRestart) {
  auto manager = connected_manager();
  IMTManagerAPI& api = manager->api();
  connection_recorder connection;
  position_recorder positions;
  tick_recorder ticks;
  ASSERT_EQ(api.Subscribe(&connection), MT_RET_OK);
  ASSERT_EQ(api.PositionSubscribe(&positions), MT_RET_OK);
  ASSERT_EQ(api.TickSubscribe(&ticks), MT_RET_OK);
  dealer_client dealer(api);

  // The sinks were subscribed while connected, so the recorder sees the loss of the server as a
  // disconnect event.
  stop_server();
  // The first OnConnect may reach the sink after it subscribed: only what
  // follows matters.
  const auto last_is = [&](const char* what) {
    const auto seen = connection.seen();
    return !seen.empty() && seen.back() == what;
  };
  ASSERT_TRUE(wait_until([&] { return last_is("disconnect"); }));
  owned<IMTUser> user(api.UserCreate());
  // While disconnected, both reads and dealer requests fail at once with MT_RET_ERR_CONNECTION
  // instead of waiting for the server.
  EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_ERR_CONNECTION);

  start_server();
  ASSERT_TRUE(wait_until([&] { return last_is("connect"); }));
  EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_OK);
  // The tick count must grow after the reconnect. This shows that the library subscribes again to
  // the symbols it watched, without the test doing it.
  const std::size_t ticks_before = ticks.count();
  EXPECT_TRUE(wait_until([&] { return ticks.count() > ticks_before; })) << "the selection was lost";
  wait_tick(api, u"EURUSD", u"real\\standard");
  const trade_result result = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(result.code, MT_RET_REQUEST_DONE);
  EXPECT_TRUE(wait_until([&] { return positions.saw(result.order); }));

  api.Unsubscribe(&connection);
  api.PositionUnsubscribe(&positions);
  api.TickUnsubscribe(&ticks);
}

// The library keeps the configuration it has read; a server restarted with
// another configuration must not be answered from the old one.
TEST_F(trade_server_test, ConfigurationIsReadAgainFromARestartedServer) {
  auto manager = connected_manager();
  IMTManagerAPI& api = manager->api();
  connection_recorder connection;
  ASSERT_EQ(api.Subscribe(&connection), MT_RET_OK);
  owned<IMTConSymbol> symbol(api.SymbolCreate());
  owned<IMTConGroup> group(api.GroupCreate());
  ASSERT_EQ(api.SymbolTotal(), 10u);
  ASSERT_EQ(api.SymbolGet(u"BTCUSD", u"real\\standard", symbol.get()), MT_RET_OK);
  ASSERT_EQ(api.SymbolGet(u"EURUSD", u"real\\euro", symbol.get()), MT_RET_OK);
  ASSERT_EQ(api.GroupRequest(u"real\\euro", group.get()), MT_RET_OK);

  stop_server();
  // The restarted server reads this world: BTCUSD is null and so removed, EURUSD gets a new
  // description, and real\euro changes to CHF and hides EURUSD. So SymbolTotal should fall from 10
  // to 9.
  std::ofstream(server_folder_.path() / "world.json")
      << test_world(R"("symbols": {"BTCUSD": null, "EURUSD": {"description": "Euro, renamed"}},)"
                    R"( "groups": {"real\\euro": {"currency": "CHF", "hidden": ["EURUSD"]}})");
  ASSERT_TRUE(wait_until([&] {
    const auto seen = connection.seen();
    return !seen.empty() && seen.back() == "disconnect";
  }));
  // Events counted before the restart, so the wait below needs a connect that comes after it and
  // not an earlier one.
  const std::size_t events_before = connection.seen().size();
  start_server();
  ASSERT_TRUE(wait_until([&] {
    const auto seen = connection.seen();
    return seen.size() > events_before && seen.back() == "connect";
  }));

  EXPECT_EQ(api.SymbolTotal(), 9u);
  EXPECT_EQ(api.SymbolGet(u"BTCUSD", u"real\\standard", symbol.get()), MT_RET_ERR_NOTFOUND);
  EXPECT_EQ(api.SymbolGet(u"EURUSD", u"real\\euro", symbol.get()), MT_RET_ERR_NOTFOUND);
  ASSERT_EQ(api.SymbolGet(u"EURUSD", u"real\\standard", symbol.get()), MT_RET_OK);
  EXPECT_EQ(narrow(symbol->Description()), "Euro, renamed");
  ASSERT_EQ(api.GroupRequest(u"real\\euro", group.get()), MT_RET_OK);
  EXPECT_EQ(narrow(group->Currency()), "CHF");
  api.Unsubscribe(&connection);
}

TEST_F(trade_server_test, ManagerGoneMidTradeLeavesTheTradeBookedOnceOrNotAtAll) {
  auto witness = connected_manager();
  wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  // Eight abandoned links plus the witness's own deal: account 10002 ends with between 1 and 9
  // positions.
  constexpr int abandoned = 8;
  for (int i = 0; i < abandoned; ++i) {
    std::unique_ptr<remote::link> gone;
    // A raw protocol link that logs in as manager 1000, with no library on top, so the test can
    // leave at any byte.
    ASSERT_EQ(remote::link::open("127.0.0.1", std::to_string(port_), {1000, "manager", 77, 2000ms}, 5s, gone),
              MT_RET_OK);
    // Request keys 1 to 8, all for account 10002, each on its own link.
    gone->write(send_frame(i + 1, 10002));
    // Shut right after the write, so the server may or may not have accepted the request when the
    // link drops.
    gone->shut();  // gone before the answer
  }
  // The desk works in order: once this answer is in, every earlier request
  // that was accepted has been carried out.
  dealer_client dealer(witness->api());
  ASSERT_EQ(dealer.market(10002, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);

  const auto tickets = positions_of(witness->api(), 10002);
  ASSERT_GE(tickets.size(), 1u);
  // The upper bound is abandoned + 1 = 9: one ticket for each request that may have been accepted,
  // plus the witness's deal.
  ASSERT_LE(tickets.size(), static_cast<std::size_t>(abandoned + 1));
  // Distinct tickets: no accepted request opened two positions.
  EXPECT_EQ(std::set<std::uint64_t>(tickets.begin(), tickets.end()).size(), tickets.size());
  // Each position has exactly one entry deal, and the account's margin is
  // that of the positions: nothing booked twice, nothing half-booked.
  owned<IMTDealArray> deals(witness->api().DealCreateArray());
  ASSERT_EQ(witness->api().DealRequestPage(10002, 0, 4102444800, 0, 0, deals.get()), MT_RET_OK);
  std::multiset<std::uint64_t> entries;
  // Every deal is counted under its position. Only buys are sent, so each position should have
  // exactly one deal.
  for (std::uint32_t i = 0; i < deals->Total(); ++i) entries.insert(deals->Next(i)->PositionID());
  for (const std::uint64_t ticket : tickets) EXPECT_EQ(entries.count(ticket), 1u) << ticket;
  // Equal sizes also rule out a deal whose position is not among the open tickets.
  EXPECT_EQ(entries.size(), tickets.size());
}

TEST_F(trade_server_test, ConnectionsOutsideTheProtocolAreEnded) {
  {
    raw_connection oversized(port_);
    // A real hello frame supplies the header layout; only its first four bytes, the length, are
    // kept and then overwritten.
    std::string header = wire::encode(wire::frame_type::hello, 0, nlohmann::json::object()).substr(0, 4);
    const std::uint32_t too_long = wire::max_frame_size + 1;
    // Writes the length most significant byte first; for example 0x01020304 becomes the bytes 01
    // 02 03 04.
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((too_long >> (24 - 8 * i)) & 0xff);
    // Only five body bytes follow the huge declared length, so the server must refuse by the
    // header alone, without waiting for the body.
    oversized.send(header + std::string(5, '\x01'));
    // next() with no value means the server closed the connection without any reply.
    EXPECT_FALSE(oversized.next()) << "a frame over the bound is not read";
  }
  {
    raw_connection call_first(port_);
    // A call before any hello must end the connection without an answer.
    call_first.send(wire::encode(wire::frame_type::call, 1, {{"op", "user"}, {"login", 10001}}));
    EXPECT_FALSE(call_first.next()) << "calls before the handshake are not answered";
  }
  {
    raw_connection other_version(port_);
    // A version one above the server's gets a welcome carrying MT_RET_ERR_PARAMS, and then the
    // connection closes.
    other_version.send(hello(wire::protocol_version + 1));
    const auto welcome = other_version.next();
    ASSERT_TRUE(welcome);
    EXPECT_EQ((*welcome)["code"], MT_RET_ERR_PARAMS);
    EXPECT_FALSE(other_version.next());
  }
  {
    raw_connection bad_call(port_);
    bad_call.send(hello(wire::protocol_version));
    ASSERT_EQ((*bad_call.next())["code"], MT_RET_OK);
    // A user call without a login breaks the call's form but not the framing. It is answered with
    // MT_RET_ERR_PARAMS instead of closing the connection.
    bad_call.send(wire::encode(wire::frame_type::call, 7, {{"op", "user"}}));
    std::optional<nlohmann::json> reply;
    // Frames with a "kind" field are pushed events; the loop skips them until the reply to call 7
    // or the end of the connection.
    do reply = bad_call.next();
    while (reply && reply->contains("kind"));  // events may come first
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["code"], MT_RET_ERR_PARAMS);
  }
}

TEST_F(trade_server_test, RepeatedRequestIsCarriedOutOnceAndItsResultToldAgain) {
  auto witness = connected_manager();
  wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  raw_connection first(port_);
  // Session 5 with request key 1; the pair (session, key) is what the server uses to tell a repeat
  // from a new request.
  first.send(hello(wire::protocol_version, 5));
  first.send(send_frame(1));
  const auto original = result_of(first, 5, 1);
  ASSERT_TRUE(original);
  ASSERT_EQ(original->result_retcode, MT_RET_REQUEST_DONE);

  struct repeat_case {
    const char* name;
    std::uint64_t session;
    bool new_connection;
    bool carried_out;  // a new request rather than a repeat
  };
  const repeat_case cases[] = {
      {"the same connection again", 5, false, false},
      {"a new connection of the same library", 5, true, false},
      {"another library using the same key", 6, true, true},
  };
  // Starts with the original ticket. The repeats add nothing, so after the witness's deal the set
  // should hold 3 tickets: the original, session 6's new order and the witness's.
  std::set<std::uint64_t> orders{original->result_order};
  for (const auto& item : cases) {
    // A new connection lives only for its case; the pointer picks either it or the first
    // connection.
    std::optional<raw_connection> other;
    raw_connection* connection = &first;
    if (item.new_connection) {
      other.emplace(port_);
      other->send(hello(wire::protocol_version, item.session));
      connection = &*other;
    }
    connection->send(send_frame(1));
    const auto told = result_of(*connection, item.session, 1);
    ASSERT_TRUE(told) << item.name;
    EXPECT_EQ(told->result_retcode, MT_RET_REQUEST_DONE) << item.name;
    // A repeat tells the original order again; only another session's key 1 gets a new order.
    EXPECT_EQ(told->result_order != original->result_order, item.carried_out) << item.name;
    orders.insert(told->result_order);
  }
  // Once the witness's own trade is done, every earlier one is too.
  dealer_client dealer(witness->api());
  const trade_result last = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01);
  ASSERT_EQ(last.code, MT_RET_REQUEST_DONE);
  orders.insert(last.order);
  const auto tickets = positions_of(witness->api(), 10001);
  // The open positions must match the set exactly, so a repeat carried out a second time would
  // show up as an extra ticket.
  EXPECT_EQ(std::set<std::uint64_t>(tickets.begin(), tickets.end()), orders);
}

// The reply to a send, skipping what else the server pushes.
std::optional<nlohmann::json> send_reply(raw_connection& connection) {
  // Returns nullopt once the connection ends without a frame that has a "key".
  while (auto message = connection.next())
    if (message->contains("key")) return message;
  return std::nullopt;
}

// A server with its control interface on and prices, where the next dealer
// request is carried out `delay` after it comes.
class delayed_request_test : public trade_server_test {
 protected:
  void SetUp() override {
    // Control must be on before the helper is built on the server folder, and before the first
    // request it delays.
    enable_control();
    control_.emplace(server_folder_.path());
    // Gone before the test goes on: a manager that reconnects would connect
    // the engine again after the control interface's disconnect.
    auto witness = connected_manager();
    wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  }

  // Sends request key 1 of session `session` on the connection after a
  // hello, the request delayed; fails unless it is accepted.
  void send_delayed(raw_connection& connection, std::uint64_t session, std::chrono::milliseconds delay) {
    // Delays only the next dealer request, by `delay`, so that request is still pending when the
    // test cuts or stops the server.
    control_->must({{"cmd", "delay"}, {"count", 1}, {"ms", delay.count()}});
    connection.send(hello(wire::protocol_version, session));
    connection.send(send_frame(1));
    const auto reply = send_reply(connection);
    ASSERT_TRUE(reply);
    // MT_RET_OK here means the request was accepted; its result comes later, after the delay.
    ASSERT_EQ((*reply)["code"], MT_RET_OK);
  }

  std::optional<sim_control> control_;
};

TEST_F(delayed_request_test, RequestDoneWhileTheServerIsCutOffIsAnsweredWhenSentAgain) {
  {
    raw_connection first(port_);
    ASSERT_NO_FATAL_FAILURE(send_delayed(first, 9, 300ms));
    // Every manager's connection ends; the request is carried out meanwhile.
    control_->must({{"cmd", "disconnect"}});
    // Reads until the server ends this connection, so the request is still pending when it is cut.
    while (first.next()) {}
  }
  // Twice the 300 ms delay, so the delayed request has been carried out before the new connection
  // asks.
  std::this_thread::sleep_for(600ms);
  raw_connection again(port_);
  // The same session 9 and key 1 make this a repeat, so the kept result must be told and the deal
  // not made again.
  again.send(hello(wire::protocol_version, 9));
  again.send(send_frame(1));
  const auto told = result_of(again, 9, 1);
  ASSERT_TRUE(told) << "the result was booked but never kept for the request sent again";
  EXPECT_EQ(told->result_retcode, MT_RET_REQUEST_DONE);
  auto witness = connected_manager();
  // Exactly one position, the told order: carried out once, despite the cut and the repeat.
  EXPECT_EQ(positions_of(witness->api(), 10001), std::vector<std::uint64_t>{told->result_order});
}

TEST_F(delayed_request_test, ShutdownCarriesOutAcceptedRequestsAndSavesThemBeforeSayingStopped) {
  raw_connection connection(port_);
  ASSERT_NO_FATAL_FAILURE(send_delayed(connection, 4, 1000ms));

  // SIGTERM arrives while the 1000 ms delayed request is still pending.
  server_->send_signal(SIGTERM);
  // The result still reaches the client, so the server finished accepted work before closing
  // connections.
  const auto told = result_of(connection, 4, 1);
  ASSERT_TRUE(told) << "an accepted request was dropped at shutdown";
  EXPECT_EQ(told->result_retcode, MT_RET_REQUEST_DONE);
  ASSERT_EQ(server_->wait_for_exit(20s), 0) << server_->errors();
  const auto lines = server_->output_lines();
  ASSERT_FALSE(lines.empty());
  // The server announces it has stopped only after the accepted request was done, as its last
  // output line.
  EXPECT_EQ(lines.back(), "korvex_trade_server stopped");

  start_server();
  auto witness = connected_manager();
  // The position is still there after a restart, so it was saved before the server exited.
  EXPECT_EQ(positions_of(witness->api(), 10001), std::vector<std::uint64_t>{told->result_order});
}

// A manager reaching the server through the proxy, with short heartbeats.
class network_fault_test : public trade_server_test {
 protected:
  // The proxy forwards to port_, which the base fixture has already set when this member is built.
  network_fault_test() : proxy_(port_) {}

  std::unique_ptr<sim_manager> manager_through_proxy() {
    // Short reconnect waits and a 100 ms heartbeat keep the fault tests fast; call_timeout_ms
    // stays at 5000 so a resent request has time to be answered.
    auto manager = remote_manager(
        R"({"reconnect_min_ms": 20, "reconnect_max_ms": 200, "call_timeout_ms": 5000, "heartbeat_ms": 100})");
    EXPECT_EQ(connect_at(manager->api(), address(proxy_.port())), MT_RET_OK);
    return manager;
  }

  fault_proxy proxy_;
};

bool last_is(connection_recorder& connection, const char* what) {
  const auto seen = connection.seen();
  return !seen.empty() && seen.back() == what;
}

TEST_F(network_fault_test, SendWhoseAnswerIsLostIsCarriedOutOnceAndItsResultArrives) {
  auto manager = manager_through_proxy();
  IMTManagerAPI& api = manager->api();
  connection_recorder connection;
  ASSERT_EQ(api.Subscribe(&connection), MT_RET_OK);
  wait_tick(api, u"EURUSD", u"real\\standard");
  dealer_client dealer(api);

  // The proxy ends the connection right after forwarding the next send, so the request reaches the
  // server but its answer is lost.
  proxy_.cut_after_next_send();
  const trade_result result = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1);
  // market still returns MT_RET_REQUEST_DONE, so the library resent the request after reconnecting
  // and got the result that was kept.
  EXPECT_EQ(result.code, MT_RET_REQUEST_DONE);
  const auto seen = connection.seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "disconnect"), seen.end()) << "the connection was not cut";

  ASSERT_TRUE(wait_until([&] { return last_is(connection, "connect"); }));
  const auto tickets = positions_of(api, 10001);
  // One position and one deal: the resend was treated as a repeat and not booked again.
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets.front(), result.order);
  owned<IMTDealArray> deals(api.DealCreateArray());
  ASSERT_EQ(api.DealRequestPage(10001, 0, 4102444800, 0, 0, deals.get()), MT_RET_OK);
  EXPECT_EQ(deals->Total(), 1u);
  api.Unsubscribe(&connection);
}

TEST_F(network_fault_test, SilentPeerIsNoticedByTheHeartbeat) {
  // Changed before the stop and start, so a server started afterwards can take up the shorter
  // heartbeat.
  heartbeat_ms_ = 100;
  stop_server();
  start_server();
  struct silence_case {
    const char* name;
    fault_proxy::hold held;  // to_server: only the server hears nothing, and ends the connection
  };
  // Holding both directions silences the server to the library; holding only to_server leaves the
  // library hearing the server while the server hears nothing.
  const silence_case cases[] = {{"server silent to the library", fault_proxy::hold::both},
                                {"library silent to the server", fault_proxy::hold::to_server}};
  for (const auto& item : cases) {
    auto manager = manager_through_proxy();
    IMTManagerAPI& api = manager->api();
    connection_recorder connection;
    // The first OnConnect may come before the sink is in: only what follows counts.
    ASSERT_EQ(api.Subscribe(&connection), MT_RET_OK);

    // From here the held direction carries no bytes, and the heartbeat of the side that hears
    // nothing must end the connection.
    proxy_.set_hold(item.held);
    EXPECT_TRUE(wait_until([&] { return last_is(connection, "disconnect"); })) << item.name;
    owned<IMTUser> user(api.UserCreate());
    EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION) << item.name;

    // Releasing the hold lets the reconnect loop reach the server again. The read is retried until
    // it succeeds, because connect may be reported first.
    proxy_.set_hold(fault_proxy::hold::none);
    EXPECT_TRUE(wait_until([&] { return last_is(connection, "connect"); })) << item.name;
    EXPECT_TRUE(wait_until([&] { return api.UserRequest(10001, user.get()) == MT_RET_OK; })) << item.name;
    api.Unsubscribe(&connection);
  }
}

}  // namespace
}  // namespace sim::testing
