// The library's remote mode against a trade server the test plays frame by
// frame on loopback: Disconnect ends a reconnect stuck in its handshake,
// dealer requests racing a reconnect go out on one connection or the other
// (or are refused unsent), requests are sent again after a reconnect only
// while the server still remembers them by count, and a server that stops
// reading holds a send no longer than a silent one.

#include "market_order.h"
#include "remote/remote_backend.h"
#include "support/wait_until.h"
#include "wire/blocking_read.h"
#include "wire/protocol.h"
#include "wire/records_json.h"

#include <gtest/gtest.h>
#include <poll.h>
#include <sys/socket.h>
#include <boost/asio/write.hpp>

#include <future>
#include <set>
#include <thread>

namespace sim::testing {
namespace {

using boost::asio::ip::tcp;
using korvex::test::wait_until;
using nlohmann::json;
using namespace std::chrono_literals;
using clock_type = std::chrono::steady_clock;

// Whether the handle has something to read (or its peer closed) within the bound.
bool readable(int handle, clock_type::duration bound) {
  pollfd polled{handle, POLLIN, 0};
  const auto milliseconds = std::chrono::ceil<std::chrono::milliseconds>(bound).count();
  return milliseconds > 0 && ::poll(&polled, 1, static_cast<int>(milliseconds)) == 1;
}

// One connection of the library, after its hello.
class peer {
 public:
  explicit peer(tcp::socket socket) : socket_(std::move(socket)) {}

  // The next frame but pings; nothing when the library closes first or the
  // time runs out.
  std::optional<wire::frame> next(clock_type::duration bound = 10s) {
    const auto deadline = clock_type::now() + bound;
    for (int i = 0; i < 1000 && readable(socket_.native_handle(), deadline - clock_type::now()); ++i) {
      auto frame = wire::read_frame(socket_);
      if (!frame || frame->type != wire::frame_type::ping) return frame;
    }
    return std::nullopt;
  }

  // The key of the next dealer request; nothing as next() does.
  std::optional<std::uint64_t> next_send(clock_type::duration bound = 10s) {
    const auto frame = next(bound);
    if (!frame || frame->type != wire::frame_type::call) return std::nullopt;
    return json::parse(frame->payload).at("key").get<std::uint64_t>();
  }

  void tell(wire::frame_type type, const json& payload) {
    boost::asio::write(socket_, boost::asio::buffer(wire::encode(type, 0, payload)));
  }

  // A run of the server that never pings within a test; counts: the
  // welcome's remember_count and accepted, none for a server too old to
  // count.
  void welcome(std::uint64_t server, const json& counts) {
    json message{{"protocol", wire::protocol_version},
                 {"code", 0},
                 {"server", server},
                 {"heartbeat_ms", 600000},
                 {"remember_ms", 120000}};
    message.update(counts);
    tell(wire::frame_type::welcome, message);
  }

  // A ping that never throws: false once the library has ended the
  // connection.
  bool ping() {
    static const std::string frame = wire::encode(wire::frame_type::ping, 0, json::object());
    return ::send(socket_.native_handle(), frame.data(), frame.size(), MSG_NOSIGNAL) ==
           static_cast<ssize_t>(frame.size());
  }

  // Ends the connection the way a server going away does: the library reads
  // what was told, then finds the connection closed.
  void end() { ::shutdown(socket_.native_handle(), SHUT_WR); }

 private:
  tcp::socket socket_;
};

class fake_server {
 public:
  fake_server() {
    acceptor_.open(tcp::v4());
    acceptor_.bind({boost::asio::ip::make_address("127.0.0.1"), 0});
    acceptor_.listen();
  }

  std::uint16_t port() const { return acceptor_.local_endpoint().port(); }

  // The library's next connection once it has said hello; nothing when it
  // does not within the bound.
  std::optional<peer> accept() {
    if (!readable(acceptor_.native_handle(), 10s)) return std::nullopt;
    tcp::socket socket(io_);
    acceptor_.accept(socket);
    peer joined(std::move(socket));
    const auto hello = joined.next();
    if (!hello || hello->type != wire::frame_type::hello) return std::nullopt;
    return joined;
  }

 private:
  boost::asio::io_context io_;
  tcp::acceptor acceptor_{io_};
};

// The library's remote backend, reconnecting at once, with a long bound on
// a handshake, so only an abandoned one ends early; it counts the ticks it
// is told.
class remote_library {
 public:
  remote_library()
      : backend_(remote::make_remote_backend({.reconnect_min_ms = 1, .reconnect_max_ms = 100, .call_timeout_ms = 30000},
                                             [this](const event& item) {
                                               if (item.kind == event_kind::tick) ++ticks_;
                                             })) {}

  trade_backend& backend() { return *backend_; }
  std::size_t ticks() const { return ticks_; }

  // Connects at host:port, the server welcoming with the counts (see
  // peer::welcome) as its run 7; nothing when it fails.
  std::optional<peer> connect(fake_server& server, const json& counts, const std::string& host = "127.0.0.1") {
    auto code = std::async(std::launch::async, [&] {
      return backend_->connect(host + ":" + std::to_string(server.port()), 1000, "manager", 10000);
    });
    auto joined = server.accept();
    if (joined) joined->welcome(7, counts);
    EXPECT_EQ(code.get(), MT_RET_OK);
    return joined;
  }

 private:
  std::atomic<std::size_t> ticks_{0};
  std::unique_ptr<trade_backend> backend_;  // after what its notifications touch
};

TEST(remote_library_test, ConnectFindsTheServerByAddressOrName) {
  for (const char* host : {"127.0.0.1", "localhost"}) {
    fake_server server;
    remote_library library;
    const auto joined = library.connect(server, json::object(), host);
    EXPECT_TRUE(joined) << host;
  }
}

TEST(remote_library_test, DisconnectEndsAReconnectStuckInTheHandshake) {
  fake_server server;
  remote_library library;
  auto first = library.connect(server, json::object());
  ASSERT_TRUE(first);
  first->end();
  // Said hello again and waits for a welcome that never comes, up to the
  // 30 s bound of a handshake.
  const auto stuck = server.accept();
  ASSERT_TRUE(stuck) << "no reconnect";

  const auto started = clock_type::now();
  library.backend().disconnect();
  EXPECT_LT(clock_type::now() - started, 2s);
}

// A server that goes on pinging but reads nothing more: once the
// connection's buffers are full, a send waits as long as a silent server is
// given (three heartbeats), then the connection is ended and later sends are
// refused or go out after the reconnect; no sender waits for ever.
TEST(remote_library_test, AServerThatPingsButStopsReadingHoldsASendOnlyAsLongAsASilentOne) {
  fake_server server;
  remote_library library;
  auto joined = library.connect(server, {{"heartbeat_ms", 100}});
  ASSERT_TRUE(joined);
  std::atomic<bool> pinging = true;
  std::thread pinger([&] {
    while (pinging && joined->ping()) std::this_thread::sleep_for(20ms);
  });

  auto large = market_buy();
  large.symbol.assign(64 * 1024, 'E');
  auto sender = std::async(std::launch::async, [&] {
    for (int i = 0; i < 1000; ++i) {
      try {
        library.backend().send(large);
      } catch (const std::exception&) {
        return true;  // refused once the connection was ended
      }
    }
    return false;
  });
  const bool returned = sender.wait_for(10s) == std::future_status::ready;
  EXPECT_TRUE(returned) << "a send still waits for a server that reads nothing";
  pinging = false;
  pinger.join();
  joined.reset();  // closes the connection: a send that still waits returns
  EXPECT_TRUE(sender.get()) << "64 MiB sent to a server that reads nothing";
}

// Senders keep sending while the connection is lost, again and again, with
// what the library wrote last still unread, and the library reconnects to
// the same run of the server: every request answered with an id reaches the
// server on one connection or another, and none answered 10 does. (The
// races are narrow: this finds a fault in some runs, not in every one.)
TEST(remote_library_test, SendsRacingAReconnectGoOutOnOneConnectionOrAnotherOrAreRefused) {
  fake_server server;
  remote_library library;
  auto current = library.connect(server, json::object());
  ASSERT_TRUE(current);

  std::atomic<bool> stop{false};
  constexpr int sender_count = 4;
  std::atomic<int> running{sender_count};
  std::mutex mutex;
  std::set<std::uint64_t> answered;  // the ids, which are the keys here
  std::vector<std::thread> senders;
  for (int i = 0; i < sender_count; ++i) {
    senders.emplace_back([&] {
      const auto deadline = clock_type::now() + 20s;
      std::size_t sent = 0;
      for (int attempt = 0; attempt < 200000 && sent < 10000 && !stop && clock_type::now() < deadline; ++attempt) {
        try {
          const std::uint32_t id = library.backend().send(market_buy());
          std::lock_guard lock(mutex);
          answered.insert(id);
          ++sent;
        } catch (const backend_error& refused) {
          EXPECT_EQ(refused.code, MT_RET_ERR_CONNECTION);
        }
      }
      --running;
    });
  }
  std::set<std::uint64_t> received;
  const auto receive = [&](peer& from, std::size_t count) {
    for (std::size_t i = 0; i < count; ++i) {
      const auto key = from.next_send();
      if (!key) return false;
      received.insert(*key);
    }
    return true;
  };
  bool got_through = true;
  for (int round = 0; round < 5 && got_through; ++round) {
    got_through = receive(*current, 50);
    current.reset();  // closed with requests unread: lost, as on a network
    current = server.accept();
    if (current) current->welcome(7, json::object());
    got_through = got_through && current.has_value();
  }
  stop = true;
  // Read on while the senders finish: one may be writing to the connection.
  const auto drained = [&] {
    std::lock_guard lock(mutex);
    return running == 0 && std::includes(received.begin(), received.end(), answered.begin(), answered.end());
  };
  const auto deadline = clock_type::now() + 20s;
  for (int i = 0; current && i < 100000 && !drained() && clock_type::now() < deadline; ++i)
    if (const auto key = current->next_send(100ms)) received.insert(*key);
  for (auto& sender : senders) sender.join();
  ASSERT_TRUE(got_through) << "the senders did not get through";

  EXPECT_TRUE(std::includes(received.begin(), received.end(), answered.begin(), answered.end()))
      << "answered with an id, never sent";
  EXPECT_TRUE(std::includes(answered.begin(), answered.end(), received.begin(), received.end())) << "sent, answered 10";
}

// The server remembers a request for two minutes and while fewer than 100
// were accepted after it. Request 1 was accepted as number 11; request 2's
// answer was lost, but it was sent when 10 were the most the server had
// told, so its number is above 10.
TEST(remote_library_test, RequestsAreSentAgainOnlyWhileTheServerRemembersThem) {
  struct memory_case {
    const char* name;
    json counts;             // of both welcomes but the second's accepted
    std::uint64_t server;    // the run the reconnect finds
    std::uint64_t accepted;  // by the time of the reconnect
    std::set<std::uint64_t> sent_again;
  };
  const json counted{{"remember_count", 100}, {"accepted", 10}};
  const memory_case cases[] = {
      {"few accepted since", counted, 7, 50, {1, 2}},
      {"the one of unknown number may be forgotten", counted, 7, 110, {1}},
      {"both may be forgotten", counted, 7, 111, {}},
      {"a restarted server", counted, 8, 0, {}},
      {"a server too old to count", json::object(), 7, 1000, {1, 2}},
  };
  for (const auto& item : cases) {
    SCOPED_TRACE(item.name);
    fake_server server;
    remote_library library;
    auto first = library.connect(server, item.counts);
    ASSERT_TRUE(first);
    ASSERT_EQ(library.backend().send(market_buy()), 1u);
    ASSERT_EQ(library.backend().send(market_buy()), 2u);
    ASSERT_EQ(first->next_send(), 1u);
    ASSERT_EQ(first->next_send(), 2u);
    first->tell(wire::frame_type::reply, {{"code", 0}, {"key", 1}, {"accepted", 11}});
    first->end();

    auto second = server.accept();
    ASSERT_TRUE(second);
    json counts = item.counts;
    if (counts.contains("accepted")) counts["accepted"] = item.accepted;
    second->welcome(item.server, counts);
    // Read once the library sent everything again: what it sends next
    // comes after.
    second->tell(wire::frame_type::event, wire::encode_event({event_kind::tick, tick_record{"EURUSD", 1.1, 1.2, 0}}));
    ASSERT_TRUE(wait_until([&] { return library.ticks() > 0; }));
    const std::uint32_t last = library.backend().send(market_buy());

    std::set<std::uint64_t> sent_again;
    for (int i = 0; i < 10; ++i) {
      const auto key = second->next_send();
      if (!key || *key == last) break;
      sent_again.insert(*key);
    }
    EXPECT_EQ(sent_again, item.sent_again);
  }
}

}  // namespace
}  // namespace sim::testing
