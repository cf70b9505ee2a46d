// The trade server's port against peers that break the protocol or lean on
// its resources, each against the real process over loopback: malformed
// hellos, calls and sends; headers no frame can have; bodies announced and
// never sent; connections that never say hello; descriptors run out and the
// connection cap; password guessing and frames sent while a failed login's
// answer is held back; frames out of turn; a dealer request repeated while
// it is carried out. After each, a manager is still served.

#include "dealer_client.h"
#include "support/sim_control.h"
#include "trade_server_fixture.h"

#include <gmock/gmock.h>

#include <deque>

namespace sim::testing {
namespace {

using nlohmann::json;
using std::chrono::milliseconds;
using std::chrono::steady_clock;

constexpr std::uint32_t kib = 1024;
constexpr MTAPIRES wrong_password = 3006;

void put_u32(std::string& out, std::uint32_t value) {
  for (int shift = 24; shift >= 0; shift -= 8) out.push_back(static_cast<char>((value >> shift) & 0xff));
}

// A frame header with whatever values a peer writes.
std::string header_of(std::uint32_t length, std::uint8_t type, std::uint32_t id = 0) {
  std::string bytes;
  put_u32(bytes, length);
  bytes.push_back(static_cast<char>(type));
  put_u32(bytes, id);
  return bytes;
}

// A whole frame around a payload that need not be JSON.
std::string frame_of(wire::frame_type type, std::uint32_t id, const std::string& payload) {
  return header_of(static_cast<std::uint32_t>(payload.size() + wire::header_size - 4), static_cast<std::uint8_t>(type),
                   id) +
         payload;
}

// The payload of the manager's hello, for tests to change.
json hello_payload() { return json::parse(hello(wire::protocol_version).substr(wire::header_size)); }

std::string hello_as(std::uint64_t login, const std::string& password) {
  json payload = hello_payload();
  payload["login"] = login;
  payload["password"] = password;
  return wire::encode(wire::frame_type::hello, 0, payload);
}

// What the server says to a peer next: the answer (a welcome or a reply),
// after the events it pushes meanwhile; `ended` when it closes the
// connection instead; neither when `within` passes first.
struct heard {
  std::optional<wire::frame> answer;
  std::vector<json> events;
  bool ended = false;
};

heard next_answer(raw_connection& connection, milliseconds within = 5s) {
  heard result;
  const auto deadline = steady_clock::now() + within;
  for (;;) {
    const auto left = std::chrono::duration_cast<milliseconds>(deadline - steady_clock::now());
    if (left < 0ms || !connection.readable_within(left)) return result;
    auto frame = connection.next_frame();
    if (!frame) {
      result.ended = true;
      return result;
    }
    if (frame->type == wire::frame_type::event)
      result.events.push_back(json::parse(frame->payload));
    else if (frame->type != wire::frame_type::ping)
      return {std::move(frame), std::move(result.events), false};
  }
}

json payload_of(const heard& next) { return next.answer ? json::parse(next.answer->payload) : json(); }

::testing::AssertionResult ends_unanswered(raw_connection& connection, milliseconds within = 3s) {
  const heard next = next_answer(connection, within);
  if (next.ended) return ::testing::AssertionSuccess();
  if (next.answer)
    return ::testing::AssertionFailure() << "answered with a frame of type " << static_cast<int>(next.answer->type)
                                         << ": " << next.answer->payload;
  return ::testing::AssertionFailure() << "still open after " << within.count() << " ms";
}

// Says hello as the manager and takes the welcome.
void greet(raw_connection& connection, std::uint64_t session = 1) {
  connection.send(hello(wire::protocol_version, session));
  const heard welcome = next_answer(connection);
  ASSERT_TRUE(welcome.answer) << "no welcome";
  ASSERT_EQ(payload_of(welcome)["code"], MT_RET_OK);
}

std::vector<std::string> lines_with(const std::string& text, std::string_view part) {
  std::vector<std::string> found;
  std::istringstream lines(text);
  for (std::string line; std::getline(lines, line);)
    if (line.find(part) != std::string::npos) found.push_back(line);
  return found;
}

class trade_server_port_test : public trade_server_test {
 protected:
  // A manager of the library logs in and reads: whatever came before, the
  // server is up and serving.
  void expect_serves_a_manager() {
    auto manager = remote_manager();
    ASSERT_EQ(connect(manager->api()), MT_RET_OK) << server_->errors();
    owned<IMTUser> user(manager->api().UserCreate());
    EXPECT_EQ(manager->api().UserRequest(10001, user.get()), MT_RET_OK);
  }
};

// Before the members were type-checked, "protocol": "2" ended the server
// with SIGABRT (an uncaught type error on a network thread), and so would
// any member of a call or a send of the wrong type.
TEST_F(trade_server_port_test, MalformedHelloCallOrSendIsAnsweredThreeAndTheServerGoesOn) {
  const auto hello_with = [](const char* member, const json& value) {
    json changed = hello_payload();
    changed[member] = value;
    return changed.dump();
  };
  const auto hello_without = [](const char* member) {
    json changed = hello_payload();
    changed.erase(member);
    return changed.dump();
  };
  struct payload_case {
    const char* name;
    std::string payload;
  };
  const payload_case hellos[] = {
      {"protocol as text", hello_with("protocol", "2")},
      {"login as text", hello_with("login", "1000")},
      {"negative session", hello_with("session", -1)},
      {"session as a boolean", hello_with("session", true)},
      {"heartbeat as a float", hello_with("heartbeat_ms", 2000.0)},
      {"heartbeat below 10 ms", hello_with("heartbeat_ms", 9)},
      {"heartbeat above an hour", hello_with("heartbeat_ms", 3600001)},
      {"password as a number", hello_with("password", 1234)},
      {"password null", hello_with("password", nullptr)},
      {"no session", hello_without("session")},
      {"no heartbeat", hello_without("heartbeat_ms")},
      {"an array", "[1, 2]"},
      {"a string", R"("hello")"},
      {"not JSON", R"({"protocol": 2,)"},
      {"empty", ""},
  };
  for (const auto& item : hellos) {
    SCOPED_TRACE(item.name);
    raw_connection connection(port_);
    connection.send(frame_of(wire::frame_type::hello, 0, item.payload));
    const heard welcome = next_answer(connection);
    ASSERT_TRUE(welcome.answer) << server_->errors();
    EXPECT_EQ(welcome.answer->type, wire::frame_type::welcome);
    EXPECT_EQ(payload_of(welcome)["code"], MT_RET_ERR_PARAMS);
    EXPECT_TRUE(ends_unanswered(connection));
  }

  raw_connection connection(port_);
  ASSERT_NO_FATAL_FAILURE(greet(connection));
  const payload_case calls[] = {
      {"op as a number", R"({"op": 5, "login": 10001})"},
      {"no op", R"({"login": 10001})"},
      {"unknown op", R"({"op": "nosuch"})"},
      {"login as text", R"({"op": "user", "login": "10001"})"},
      {"login as a fraction", R"({"op": "user", "login": 10001.5})"},
      {"login as a boolean", R"({"op": "user", "login": true})"},
      {"login missing", R"({"op": "user"})"},
      {"group as a number", R"({"op": "symbol", "symbol": "EURUSD", "group": 7})"},
      {"slow read with a bound as text", R"({"op": "bars", "symbol": "EURUSD", "from": "0", "to": 1})"},
      {"history page offset as a boolean",
       R"({"op": "history_deals", "login": 10001, "from": 0, "to": 1, "offset": true, "total": 0})"},
      {"an array", "[]"},
      {"not JSON", "{"},
  };
  std::uint32_t id = 100;
  for (const auto& item : calls) {
    SCOPED_TRACE(item.name);
    connection.send(frame_of(wire::frame_type::call, ++id, item.payload));
    const heard reply = next_answer(connection);
    ASSERT_TRUE(reply.answer) << server_->errors();
    EXPECT_EQ(reply.answer->type, wire::frame_type::reply);
    EXPECT_EQ(reply.answer->id, id);
    EXPECT_EQ(payload_of(reply), json({{"code", MT_RET_ERR_PARAMS}}));
  }

  // Every refused send uses the key of the good one that follows: a refusal
  // must not be taken for that key's request.
  const json request = market_buy();
  const auto send_of = [](const json& key, const json& request) {
    return json{{"op", "send"}, {"key", key}, {"request", request}};
  };
  const auto request_with = [&](const char* member, const json& value) {
    json changed = request;
    changed[member] = value;
    return changed;
  };
  const json refused_unkeyed{{"code", MT_RET_ERR_PARAMS}, {"key", nullptr}};
  const json refused{{"code", MT_RET_ERR_PARAMS}, {"key", 7}};
  struct send_case {
    const char* name;
    json call;
    json reply;
  };
  const send_case sends[] = {
      {"no key", {{"op", "send"}, {"request", request}}, refused_unkeyed},
      {"key as text", send_of("7", request), refused_unkeyed},
      {"negative key", send_of(-7, request), refused_unkeyed},
      {"key as a float", send_of(7.0, request), refused_unkeyed},
      {"no request", {{"op", "send"}, {"key", 7}}, refused},
      {"request as an array", send_of(7, json::array()), refused},
      {"volume as text", send_of(7, request_with("volume", "1000000")), refused},
      {"volume as a fraction", send_of(7, request_with("volume", 1000000.5)), refused},
      {"action as a boolean", send_of(7, request_with("action", true)), refused},
      {"symbol as a number", send_of(7, request_with("symbol", 5)), refused},
      {"login null", send_of(7, request_with("login", nullptr)), refused},
      {"accepted", send_of(7, request), {{"code", MT_RET_OK}, {"key", 7}, {"accepted", 1}}},
  };
  for (const auto& item : sends) {
    SCOPED_TRACE(item.name);
    connection.send(wire::encode(wire::frame_type::call, 0, item.call));
    const heard reply = next_answer(connection);
    ASSERT_TRUE(reply.answer) << server_->errors();
    EXPECT_EQ(reply.answer->id, 0u);
    EXPECT_EQ(payload_of(reply), item.reply);
  }

  connection.send(wire::encode(wire::frame_type::call, 1, {{"op", "user"}, {"login", 10001}}));
  const heard user = next_answer(connection);
  EXPECT_EQ(payload_of(user)["code"], MT_RET_OK);
  EXPECT_EQ(payload_of(user)["data"]["login"], 10001);
  expect_serves_a_manager();
}

// A bound too low (lengths 0..4 let through) made a header declaring 4
// abort the server with std::length_error when the body's size was taken.
TEST_F(trade_server_port_test, HeaderNoFrameCanHaveEndsTheConnectionUnanswered) {
  const auto hello_type = static_cast<std::uint8_t>(wire::frame_type::hello);
  const auto call_type = static_cast<std::uint8_t>(wire::frame_type::call);
  struct header_case {
    const char* name;
    std::string bytes;
    bool after_hello;
  };
  const header_case cases[] = {
      {"length 0", header_of(0, hello_type), false},
      {"length 1", header_of(1, hello_type), false},
      {"length 2", header_of(2, hello_type), false},
      {"length 3", header_of(3, hello_type), false},
      {"length 4", header_of(4, hello_type), false},
      {"length over 16 MiB", header_of(wire::max_frame_size + 1, hello_type), false},
      {"type 0", header_of(7, 0) + "{}", false},
      {"type 7", header_of(7, 7) + "{}", false},
      // Before the hello nothing larger is read: no body sent, no wait for it.
      {"hello over 64 KiB", header_of(64 * kib + 1, hello_type), false},
      {"length 4 after the hello", header_of(4, call_type, 1), true},
      {"length over 16 MiB after the hello", header_of(wire::max_frame_size + 1, call_type, 1), true},
      {"type 255 after the hello", header_of(7, 255) + "{}", true},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    raw_connection connection(port_);
    if (item.after_hello) {
      ASSERT_NO_FATAL_FAILURE(greet(connection));
    }
    connection.send(item.bytes);
    EXPECT_TRUE(ends_unanswered(connection)) << server_->errors();
  }

  // The bound itself still holds a hello: padded to exactly 64 KiB, welcome.
  raw_connection padded(port_);
  std::string payload = hello(wire::protocol_version).substr(wire::header_size);
  payload.resize(64 * kib - (wire::header_size - 4), ' ');
  padded.send(frame_of(wire::frame_type::hello, 0, payload));
  EXPECT_EQ(payload_of(next_answer(padded))["code"], MT_RET_OK);
  expect_serves_a_manager();
}

// Bodies were allocated whole at the header: a hundred headers announcing
// 16 MiB took the server from 5 to 196 MiB of memory it never received. Now
// a hello over 64 KiB is refused before anything is allocated, any body
// grows by at most 64 KiB ahead of its bytes, and nothing is read while a
// failed login's answer is held back (forty calls of 1 MiB sent meanwhile
// took the server from 8 to 69 MiB).
TEST_F(trade_server_port_test, AnnouncedBodiesTakeNoMemoryUntilTheirBytesCome) {
#ifdef __SANITIZE_ADDRESS__
  GTEST_SKIP() << "AddressSanitizer pads and quarantines memory: resident size says nothing of the bounds";
#endif
  // The first manager's login and trade warm the server up.
  auto manager = connected_manager();
  wait_tick(manager->api(), u"EURUSD", u"real\\standard");
  dealer_client dealer(manager->api());
  ASSERT_EQ(dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);

  constexpr std::size_t bound_kib = 16 * 1024;
  const std::string call_of_16_mib =
      header_of(wire::max_frame_size, static_cast<std::uint8_t>(wire::frame_type::call), 1);
  enum class greeting { none, welcomed, failed_login };
  struct crowd_case {
    const char* name;
    int connections;
    greeting hello;
    std::string bytes;  // after the hello, if any
  };
  const crowd_case cases[] = {
      {"hellos announcing 16 MiB", 100, greeting::none,
       header_of(wire::max_frame_size, static_cast<std::uint8_t>(wire::frame_type::hello))},
      {"calls announcing 16 MiB with 4 KiB sent", 20, greeting::welcomed, call_of_16_mib + std::string(4 * kib, ' ')},
      // Their answers are held back 0.1 s, 0.3 s and so on, one after the other.
      {"calls announcing 16 MiB with up to 1 MiB sent after a failed login", 40, greeting::failed_login,
       hello_as(1000, "wrong") + call_of_16_mib + std::string(1024 * kib, ' ')},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    const std::size_t before = server_resident_kib();
    std::deque<raw_connection> crowd;
    for (int i = 0; i < item.connections; ++i) {
      crowd.emplace_back(port_);
      if (item.hello == greeting::welcomed) {
        ASSERT_NO_FATAL_FAILURE(greet(crowd.back()));
      }
      crowd.back().offer(item.bytes, 50ms);
    }
    // Meanwhile a manager logs in and trades.
    auto other = connected_manager();
    dealer_client other_dealer(other->api());
    EXPECT_EQ(other_dealer.market(10001, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);
    // Sampled a while after, as the server reads whatever came.
    std::size_t peak = 0;
    for (const auto end = steady_clock::now() + 300ms; steady_clock::now() < end; std::this_thread::sleep_for(10ms))
      peak = std::max(peak, server_resident_kib());
    EXPECT_LE(peak, before + bound_kib) << "from " << before << " KiB";
  }
}

// Without a deadline a connection that never finished its hello held its
// slot and its buffers until the heartbeat noticed the silence, three
// heartbeats (6 s) later.
TEST_F(trade_server_port_test, ConnectionThatDoesNotFinishItsHelloIsClosedAtTheDeadline) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--hello-timeout-ms", "300"}));
  raw_connection manager(port_);
  ASSERT_NO_FATAL_FAILURE(greet(manager));
  const std::string whole = hello(wire::protocol_version);
  struct silence_case {
    const char* name;
    std::string bytes;
  };
  const silence_case cases[] = {
      {"nothing", ""},
      {"part of a header", whole.substr(0, 4)},
      {"a hello cut short", whole.substr(0, whole.size() - 10)},
  };
  std::deque<raw_connection> silent;
  for (const auto& item : cases) {
    silent.emplace_back(port_);
    silent.back().send(item.bytes);
  }
  for (std::size_t i = 0; i < silent.size(); ++i) EXPECT_TRUE(ends_unanswered(silent[i])) << cases[i].name;
  // The deadline is the hello's: a manager past it is served on.
  manager.send(wire::encode(wire::frame_type::call, 1, {{"op", "user"}, {"login", 10001}}));
  EXPECT_EQ(payload_of(next_answer(manager))["code"], MT_RET_OK);
}

// Without a bound on connections in their handshake, a crowd that connects
// and says nothing held as many slots as the connection cap allows, and the
// managers behind it waited for the hello deadline.
TEST_F(trade_server_port_test, AtMost128ConnectionsWaitForTheirHelloTheOldestGiveWay) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--hello-timeout-ms", "60000"}));
  constexpr std::size_t greeting_bound = 128;
  constexpr std::size_t crowd_size = 140;
  std::deque<raw_connection> crowd;
  for (std::size_t i = 0; i < crowd_size; ++i) crowd.emplace_back(port_);
  // Connections are accepted in order, each beyond the bound ending the oldest.
  for (std::size_t i = 0; i < crowd_size - greeting_bound; ++i) EXPECT_TRUE(ends_unanswered(crowd[i])) << i;
  EXPECT_FALSE(crowd[crowd_size - greeting_bound].readable_within(200ms));
  for (std::size_t i = crowd_size - greeting_bound; i < crowd_size; ++i)
    EXPECT_FALSE(crowd[i].readable_within(0ms)) << i << " ended too";
  expect_serves_a_manager();
}

// Where accepting failed for want of descriptors, the loop retried at once
// and kept the network threads busy for as long as descriptors were short;
// at the cap it must pause the same way rather than poll. Either is logged
// at most once a second.
TEST_F(trade_server_port_test, StarvedAcceptLoopPausesInsteadOfSpinning) {
  struct starve_case {
    const char* name;
    std::vector<std::string> launcher;
    std::vector<std::string> arguments;
    const char* line;
  };
  // The silent connections are held past the test by a long hello deadline.
  const starve_case cases[] = {
      {"descriptors run out",
       {"prlimit", "--nofile=64:64"},
       {"--hello-timeout-ms", "60000", "--max-connections", "1024"},
       "accept failed"},
      {"connection cap", {}, {"--hello-timeout-ms", "60000", "--max-connections", "32"}, "accepting paused"},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    ASSERT_NO_FATAL_FAILURE(start_server(item.arguments, item.launcher));
    const auto started = steady_clock::now();
    {
      std::deque<raw_connection> crowd;
      for (int i = 0; i < 100; ++i) crowd.emplace_back(port_);
      const auto cpu_before = server_cpu_time();
      const auto wall_before = steady_clock::now();
      std::this_thread::sleep_for(2s);
      const auto cpu = server_cpu_time() - cpu_before;
      const auto wall = std::chrono::duration_cast<milliseconds>(steady_clock::now() - wall_before);
      EXPECT_LT(cpu.count(), wall.count() * 3 / 10) << "ms of CPU in " << wall.count() << " ms";
    }
    const auto lines = lines_with(server_->errors(), item.line);
    const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(steady_clock::now() - started).count();
    EXPECT_GE(lines.size(), 1u) << server_->errors();
    EXPECT_LE(lines.size(), static_cast<std::size_t>(seconds + 1)) << server_->errors();
    expect_serves_a_manager();
  }
}

// Without the cap the server took every connection it was offered; at the
// cap a new one waits in the listen queue and is served once one closes.
TEST_F(trade_server_port_test, AtTheConnectionCapANewManagerWaitsForAFreeSlot) {
  ASSERT_NO_FATAL_FAILURE(start_server({"--hello-timeout-ms", "60000", "--max-connections", "4"}));
  std::deque<raw_connection> holders;
  for (int i = 0; i < 4; ++i) holders.emplace_back(port_);
  raw_connection waiting(port_);
  waiting.send(hello(wire::protocol_version));
  EXPECT_FALSE(waiting.readable_within(500ms)) << "served beyond the cap";
  holders.pop_front();
  const heard welcome = next_answer(waiting);
  ASSERT_TRUE(welcome.answer) << "not served once a slot was free";
  EXPECT_EQ(payload_of(welcome)["code"], MT_RET_OK);
}

// Failed logins were answered at once, so a guesser could try passwords as
// fast as it could connect, on as many connections as it liked.
TEST_F(trade_server_port_test, FailedLoginsFromOneAddressAreAnsweredFurtherAndFurtherApart) {
  struct guess_case {
    std::uint64_t login;
    const char* password;
    MTAPIRES code;
  };
  const guess_case guesses[] = {
      {1001, "manager", MT_RET_AUTH_ACCOUNT_INVALID},
      {1000, "wrong", wrong_password},
      {1000, "", wrong_password},
      {424242, "x", MT_RET_AUTH_ACCOUNT_INVALID},
  };
  // All at once, on connections of their own.
  const auto started = steady_clock::now();
  std::deque<raw_connection> guessers;
  for (const auto& guess : guesses) {
    guessers.emplace_back(port_);
    guessers.back().send(hello_as(guess.login, guess.password));
  }
  for (std::size_t i = 0; i < guessers.size(); ++i) {
    const heard answer = next_answer(guessers[i], 15s);
    ASSERT_TRUE(answer.answer) << i;
    EXPECT_EQ(payload_of(answer)["code"], guesses[i].code) << i;
    EXPECT_TRUE(ends_unanswered(guessers[i])) << i;
  }
  // Held back 100, 200, 400 and 800 ms, one after the other.
  EXPECT_GE(std::chrono::duration_cast<milliseconds>(steady_clock::now() - started), 1500ms);
  EXPECT_EQ(lines_with(server_->errors(), "login failed").size(), 1u) << server_->errors();

  expect_serves_a_manager();
  // The success started the address afresh; the next failure's line (over a
  // second after the first) tells of the failures it did not show.
  raw_connection another(port_);
  another.send(hello_as(1000, "wrong"));
  EXPECT_EQ(payload_of(next_answer(another))["code"], wrong_password);
  ASSERT_TRUE(wait_until([&] { return lines_with(server_->errors(), "login failed").size() >= 2; }, 5s))
      << server_->errors();
  const auto lines = lines_with(server_->errors(), "login failed");
  ASSERT_EQ(lines.size(), 2u) << server_->errors();
  EXPECT_THAT(lines[1], ::testing::HasSubstr("(1 in a row)"));
  EXPECT_THAT(lines[1], ::testing::HasSubstr("; 3 more failed logins not shown"));
}

// A second hello registered the session again: every event then went out
// twice on that connection. Any frame out of turn ends the connection.
TEST_F(trade_server_port_test, FrameOutOfTurnEndsTheConnectionUnanswered) {
  struct turn_case {
    const char* name;
    bool after_welcome;
    std::string bytes;
  };
  const turn_case cases[] = {
      {"a second hello", true, hello(wire::protocol_version)},
      {"a second hello of another session", true, hello(wire::protocol_version, 2)},
      {"a welcome from the client", true, wire::encode(wire::frame_type::welcome, 0, {{"code", 0}})},
      {"a reply from the client", true, wire::encode(wire::frame_type::reply, 1, {{"code", 0}})},
      {"an event from the client", true, wire::encode(wire::frame_type::event, 0, {{"kind", "tick"}})},
      {"a call before the hello", false, wire::encode(wire::frame_type::call, 1, {{"op", "symbols"}})},
      {"a ping before the hello", false, wire::encode(wire::frame_type::ping, 0, json::object())},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    raw_connection connection(port_);
    if (item.after_welcome) {
      ASSERT_NO_FATAL_FAILURE(greet(connection));
    }
    connection.send(item.bytes);
    EXPECT_TRUE(ends_unanswered(connection));
  }
  expect_serves_a_manager();
}

// What came after a hello was read while a failed login's answer was held
// back: the frame ended the connection at once, so a guesser learnt of the
// failure before the delay was over (a good password's hello is answered at
// once), and a call's body grew as it came, up to 16 MiB a connection.
// Nothing after a hello is read until its answer is out.
TEST_F(trade_server_port_test, NothingAfterAFailedHelloIsReadBeforeItsAnswer) {
  struct early_case {
    const char* name;
    std::string bytes;
  };
  const early_case cases[] = {
      {"the manager's hello", hello(wire::protocol_version)},
      {"a ping", wire::encode(wire::frame_type::ping, 0, json::object())},
      {"a call", wire::encode(wire::frame_type::call, 1, {{"op", "symbols"}})},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    raw_connection guesser(port_);
    guesser.send(hello_as(1000, "wrong") + item.bytes);
    const heard answer = next_answer(guesser);
    ASSERT_TRUE(answer.answer) << (answer.ended ? "ended unanswered" : "no answer");
    EXPECT_EQ(payload_of(answer)["code"], wrong_password);
    EXPECT_TRUE(ends_unanswered(guesser));
  }
  expect_serves_a_manager();
}

// The memory took a request only once it was carried out, so the same
// request sent again while the first was still at the dealing desk was
// carried out a second time.
TEST_F(trade_server_port_test, RequestRepeatedWhileItIsCarriedOutIsCarriedOutOnce) {
  enable_control();
  sim_control control(server_folder_.path());
  auto witness = connected_manager();
  wait_tick(witness->api(), u"EURUSD", u"real\\standard");
  raw_connection first(port_);
  raw_connection second(port_);
  ASSERT_NO_FATAL_FAILURE(greet(first, 9));
  ASSERT_NO_FATAL_FAILURE(greet(second, 9));

  control.must({{"cmd", "delay"}, {"count", 1}, {"ms", 1000}});
  first.send(send_frame(1) + send_frame(1));
  second.send(send_frame(1));
  const json accepted{{"code", MT_RET_OK}, {"key", 1}, {"accepted", 1}};
  for (raw_connection* connection : {&first, &first, &second}) {
    const heard reply = next_answer(*connection);
    EXPECT_EQ(payload_of(reply), accepted);
    for (const auto& event : reply.events)
      ASSERT_NE(event["kind"], "request_done") << "a result before every copy was answered: a copy was carried "
                                                  "out, or the delay did not hold";
  }

  const auto result = result_of(first, 9, 1);
  ASSERT_TRUE(result);
  EXPECT_EQ(result->result_retcode, MT_RET_REQUEST_DONE);
  const auto seen_by_second = result_of(second, 9, 1);
  ASSERT_TRUE(seen_by_second);
  EXPECT_EQ(seen_by_second->result_order, result->result_order);
  // The desk works in order: once the witness's trade is done, so is any
  // copy of the request that was taken after the first.
  dealer_client dealer(witness->api());
  ASSERT_EQ(dealer.market(10002, "EURUSD", MT_OP_BUY, 0.01).code, MT_RET_REQUEST_DONE);
  EXPECT_EQ(positions_of(witness->api(), 10001), std::vector<std::uint64_t>{result->result_order});
}

}  // namespace
}  // namespace sim::testing
