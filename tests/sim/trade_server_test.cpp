// The trade server and the library's remote mode over loopback: managers on
// one server share accounts, trades and notifications; a stopped server
// answers "No connection" and a restarted one is found again; a manager
// gone mid-trade leaves the trade booked once or not at all; the server
// ends connections that break the protocol; a dealer request whose answer
// is lost is sent again and carried out once; a silent peer is noticed.

#include "dealer_client.h"
#include "fault_proxy.h"
#include "remote/link.h"
#include "sim_fixture.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "wire/blocking_read.h"
#include "wire/protocol.h"
#include "wire/records_json.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <csignal>
#include <fstream>
#include <set>

namespace sim::testing {
namespace {

using korvex::test::process;
using namespace std::chrono_literals;

// Short waits so a lost connection is found again quickly.
constexpr const char* remote_settings =
    R"({"reconnect_min_ms": 20, "reconnect_max_ms": 200, "call_timeout_ms": 30000})";

class trade_server_test : public ::testing::Test {
 protected:
  trade_server_test() : port_(korvex::test::free_loopback_port()) {
    std::ofstream(server_folder_.path() / "world.json") << test_world();
    start_server();
  }

  void start_server() {
    server_.reset();
    server_ = std::make_unique<process>(
        korvex::test::built_program("korvex_trade_server"),
        std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port_), "--data",
                                 server_folder_.path().string(), "--heartbeat-ms", std::to_string(heartbeat_ms_)},
        korvex::test::inherited_environment());
    ASSERT_TRUE(server_->wait_for_output("listening on", 20s)) << server_->errors();
  }

  void stop_server() {
    server_->send_signal(SIGTERM);
    ASSERT_EQ(server_->wait_for_exit(20s), 0) << server_->errors();
  }

  std::u16string address(std::uint16_t port) const { return u16("127.0.0.1:" + std::to_string(port)); }
  std::u16string address() const { return address(port_); }

  // A manager interface in remote mode on a folder of its own.
  std::unique_ptr<sim_manager> remote_manager(const std::string& settings = remote_settings) {
    folders_.push_back(std::make_unique<temp_folder>());
    std::ofstream(folders_.back()->path() / "remote.json") << settings;
    return std::make_unique<sim_manager>(folders_.back()->path());
  }

  MTAPIRES connect(IMTManagerAPI& api, std::uint64_t login = sim_manager::manager_login,
                   const char16_t* password = sim_manager::password) {
    return connect_at(api, address(), login, password);
  }
  MTAPIRES connect_at(IMTManagerAPI& api, const std::u16string& where, std::uint64_t login = sim_manager::manager_login,
                      const char16_t* password = sim_manager::password) {
    const MTAPIRES code = api.Connect(where.c_str(), login, password, u"", MTPumpModeGateway, 5000);
    return code != MT_RET_OK ? code : api.SelectedAddAll();
  }

  std::unique_ptr<sim_manager> connected_manager() {
    auto manager = remote_manager();
    EXPECT_EQ(connect(manager->api()), MT_RET_OK);
    return manager;
  }

  // The server's own heartbeat; short where a test waits for it.
  std::uint32_t heartbeat_ms_ = 2000;
  std::uint16_t port_;
  temp_folder server_folder_;
  std::vector<std::unique_ptr<temp_folder>> folders_;
  std::unique_ptr<process> server_;
};

class position_recorder : public IMTPositionSink {
 public:
  void OnPositionAdd(const IMTPosition* position) override {
    std::lock_guard lock(mutex);
    added.push_back(position->Position());
  }
  bool saw(std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    return std::find(added.begin(), added.end(), ticket) != added.end();
  }
  std::mutex mutex;
  std::vector<std::uint64_t> added;
};

std::vector<std::uint64_t> positions_of(IMTManagerAPI& api, std::uint64_t login) {
  owned<IMTPositionArray> positions(api.PositionCreateArray());
  EXPECT_EQ(api.PositionGetByLogin(login, positions.get()), MT_RET_OK);
  std::vector<std::uint64_t> tickets;
  for (std::uint32_t i = 0; i < positions->Total(); ++i) tickets.push_back(positions->Next(i)->Position());
  return tickets;
}

TEST_F(trade_server_test, ConnectAnswersTheCodesOfTheEmbeddedLibrary) {
  struct connect_case {
    const char* name;
    std::u16string address;
    std::uint64_t login;
    const char16_t* password;
    MTAPIRES code;
  };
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
  EXPECT_EQ(api.DealRequestPage(10003, 0, 4102444800, 0, 0, deals.get()), MT_RET_ERR_NOTFOUND);
  MTChartBar* bars = nullptr;
  std::uint32_t total = 0;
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
  dealer_client second_requests(second->api());
  tick_recorder second_ticks;
  ASSERT_EQ(second->api().TickSubscribe(&second_ticks), MT_RET_OK);

  wait_tick(first->api(), u"EURUSD", u"real\\standard");
  dealer_client dealer(first->api());
  const trade_result result = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1);
  ASSERT_EQ(result.code, MT_RET_REQUEST_DONE);

  EXPECT_TRUE(wait_until([&] { return first_positions.saw(result.order) && second_positions.saw(result.order); }));
  const auto seen_by_second = positions_of(second->api(), 10001);
  EXPECT_NE(std::find(seen_by_second.begin(), seen_by_second.end(), result.order), seen_by_second.end());
  EXPECT_TRUE(wait_until([&] { return second_ticks.count() > 0; }));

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

  stop_server();
  // The first OnConnect may reach the sink after it subscribed: only what
  // follows matters.
  const auto last_is = [&](const char* what) {
    const auto seen = connection.seen();
    return !seen.empty() && seen.back() == what;
  };
  ASSERT_TRUE(wait_until([&] { return last_is("disconnect"); }));
  owned<IMTUser> user(api.UserCreate());
  EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION);
  EXPECT_EQ(dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1).code, MT_RET_ERR_CONNECTION);

  start_server();
  ASSERT_TRUE(wait_until([&] { return last_is("connect"); }));
  EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_OK);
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
  std::ofstream(server_folder_.path() / "world.json")
      << test_world(R"("symbols": {"BTCUSD": null, "EURUSD": {"description": "Euro, renamed"}},)"
                    R"( "groups": {"real\\euro": {"currency": "CHF", "hidden": ["EURUSD"]}})");
  ASSERT_TRUE(wait_until([&] {
    const auto seen = connection.seen();
    return !seen.empty() && seen.back() == "disconnect";
  }));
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

// The frame of a market buy sent by manager 1000, as the library writes it.
std::string send_frame(std::uint64_t key, std::uint64_t login = 10001) {
  trade_request request;
  request.login = login;
  request.source_login = 1000;
  request.action = MT_TA_DEALER_POS_EXECUTE;
  request.type = MT_OP_BUY;
  request.symbol = "EURUSD";
  request.volume = lots_to_units(0.01);
  return wire::encode(wire::frame_type::call, 0, {{"op", "send"}, {"key", key}, {"request", request}});
}

TEST_F(trade_server_test, ManagerGoneMidTradeLeavesTheTradeBookedOnceOrNotAtAll) {
  auto witness = connected_manager();
  wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  constexpr int abandoned = 8;
  for (int i = 0; i < abandoned; ++i) {
    std::unique_ptr<remote::link> gone;
    ASSERT_EQ(remote::link::open("127.0.0.1", std::to_string(port_), {1000, "manager", 77, 2000ms}, 5s, gone),
              MT_RET_OK);
    gone->write(send_frame(i + 1, 10002));
    gone->shut();  // gone before the answer
  }
  // The desk works in order: once this answer is in, every earlier request
  // that was accepted has been carried out.
  dealer_client dealer(witness->api());
  ASSERT_EQ(dealer.market(10002, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);

  const auto tickets = positions_of(witness->api(), 10002);
  ASSERT_GE(tickets.size(), 1u);
  ASSERT_LE(tickets.size(), static_cast<std::size_t>(abandoned + 1));
  EXPECT_EQ(std::set<std::uint64_t>(tickets.begin(), tickets.end()).size(), tickets.size());
  // Each position has exactly one entry deal, and the account's margin is
  // that of the positions: nothing booked twice, nothing half-booked.
  owned<IMTDealArray> deals(witness->api().DealCreateArray());
  ASSERT_EQ(witness->api().DealRequestPage(10002, 0, 4102444800, 0, 0, deals.get()), MT_RET_OK);
  std::multiset<std::uint64_t> entries;
  for (std::uint32_t i = 0; i < deals->Total(); ++i) entries.insert(deals->Next(i)->PositionID());
  for (const std::uint64_t ticket : tickets) EXPECT_EQ(entries.count(ticket), 1u) << ticket;
  EXPECT_EQ(entries.size(), tickets.size());
}

// Raw frames at the server.
class raw_connection {
 public:
  explicit raw_connection(std::uint16_t port) : socket_(io_) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(endpoint);
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // The next frame's payload, or nothing once the server has closed.
  std::optional<nlohmann::json> next() {
    const auto frame = wire::read_frame(socket_);
    if (!frame) return std::nullopt;
    return nlohmann::json::parse(frame->payload);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

std::string hello(std::uint32_t protocol, std::uint64_t session = 1) {
  return wire::encode(
      wire::frame_type::hello, 0,
      {{"protocol", protocol}, {"login", 1000}, {"password", "manager"}, {"session", session}, {"heartbeat_ms", 2000}});
}

TEST_F(trade_server_test, ConnectionsOutsideTheProtocolAreEnded) {
  {
    raw_connection oversized(port_);
    std::string header = wire::encode(wire::frame_type::hello, 0, nlohmann::json::object()).substr(0, 4);
    const std::uint32_t too_long = wire::max_frame_size + 1;
    for (int i = 0; i < 4; ++i) header[i] = static_cast<char>((too_long >> (24 - 8 * i)) & 0xff);
    oversized.send(header + std::string(5, '\x01'));
    EXPECT_FALSE(oversized.next()) << "a frame over the bound is not read";
  }
  {
    raw_connection call_first(port_);
    call_first.send(wire::encode(wire::frame_type::call, 1, {{"op", "user"}, {"login", 10001}}));
    EXPECT_FALSE(call_first.next()) << "calls before the handshake are not answered";
  }
  {
    raw_connection other_version(port_);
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
    bad_call.send(wire::encode(wire::frame_type::call, 7, {{"op", "user"}}));
    std::optional<nlohmann::json> reply;
    do reply = bad_call.next();
    while (reply && reply->contains("kind"));  // events may come first
    ASSERT_TRUE(reply);
    EXPECT_EQ((*reply)["code"], MT_RET_ERR_PARAMS);
  }
}

// Reads until the result of the request the session sent under the key,
// skipping what else the server pushes; nothing when the connection ends.
std::optional<trade_request> result_of(raw_connection& connection, std::uint64_t session, std::uint64_t key) {
  while (const auto message = connection.next()) {
    if (message->value("kind", "") != "request_done" || !message->contains("origin")) continue;
    const auto& origin = (*message)["origin"];
    if (origin["session"] == session && origin["key"] == key) return (*message)["data"].get<trade_request>();
  }
  return std::nullopt;
}

TEST_F(trade_server_test, RepeatedRequestIsCarriedOutOnceAndItsResultToldAgain) {
  auto witness = connected_manager();
  wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  raw_connection first(port_);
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
  std::set<std::uint64_t> orders{original->result_order};
  for (const auto& item : cases) {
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
    EXPECT_EQ(told->result_order != original->result_order, item.carried_out) << item.name;
    orders.insert(told->result_order);
  }
  // Once the witness's own trade is done, every earlier one is too.
  dealer_client dealer(witness->api());
  const trade_result last = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01);
  ASSERT_EQ(last.code, MT_RET_REQUEST_DONE);
  orders.insert(last.order);
  const auto tickets = positions_of(witness->api(), 10001);
  EXPECT_EQ(std::set<std::uint64_t>(tickets.begin(), tickets.end()), orders);
}

// A manager reaching the server through the proxy, with short heartbeats.
class network_fault_test : public trade_server_test {
 protected:
  network_fault_test() : proxy_(port_) {}

  std::unique_ptr<sim_manager> manager_through_proxy() {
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

  proxy_.cut_after_next_send();
  const trade_result result = dealer.market(10001, "EURUSD", MT_OP_BUY, 0.1);
  EXPECT_EQ(result.code, MT_RET_REQUEST_DONE);
  const auto seen = connection.seen();
  EXPECT_NE(std::find(seen.begin(), seen.end(), "disconnect"), seen.end()) << "the connection was not cut";

  ASSERT_TRUE(wait_until([&] { return last_is(connection, "connect"); }));
  const auto tickets = positions_of(api, 10001);
  ASSERT_EQ(tickets.size(), 1u);
  EXPECT_EQ(tickets.front(), result.order);
  owned<IMTDealArray> deals(api.DealCreateArray());
  ASSERT_EQ(api.DealRequestPage(10001, 0, 4102444800, 0, 0, deals.get()), MT_RET_OK);
  EXPECT_EQ(deals->Total(), 1u);
  api.Unsubscribe(&connection);
}

TEST_F(network_fault_test, SilentPeerIsNoticedByTheHeartbeat) {
  heartbeat_ms_ = 100;
  stop_server();
  start_server();
  struct silence_case {
    const char* name;
    fault_proxy::hold held;  // to_server: only the server hears nothing, and ends the connection
  };
  const silence_case cases[] = {{"server silent to the library", fault_proxy::hold::both},
                                {"library silent to the server", fault_proxy::hold::to_server}};
  for (const auto& item : cases) {
    auto manager = manager_through_proxy();
    IMTManagerAPI& api = manager->api();
    connection_recorder connection;
    // The first OnConnect may come before the sink is in: only what follows counts.
    ASSERT_EQ(api.Subscribe(&connection), MT_RET_OK);

    proxy_.set_hold(item.held);
    EXPECT_TRUE(wait_until([&] { return last_is(connection, "disconnect"); })) << item.name;
    owned<IMTUser> user(api.UserCreate());
    EXPECT_EQ(api.UserRequest(10001, user.get()), MT_RET_ERR_CONNECTION) << item.name;

    proxy_.set_hold(fault_proxy::hold::none);
    EXPECT_TRUE(wait_until([&] { return last_is(connection, "connect"); })) << item.name;
    EXPECT_TRUE(wait_until([&] { return api.UserRequest(10001, user.get()) == MT_RET_OK; })) << item.name;
    api.Unsubscribe(&connection);
  }
}

}  // namespace
}  // namespace sim::testing
