/*
 * Tests WebSocket routes end to end. A recorder turns every route callback into a string and
 * counts how connections end. A fixture starts a server whose single route /ws uses that recorder,
 * behind a middleware that answers 403 to every ordinary request. The tests cover echoing,
 * callback exceptions, refused upgrades, shared messages, the send-queue cap, message size limits
 * at server and connection level, and closing on stop. Clients are either the test ws_client or
 * raw Beast streams, used where the frames or the reading must be controlled directly.
 */
#include "running_server.h"
#include "support/http_client.h"
#include "support/ws_client.h"

#include <gtest/gtest.h>

#include <algorithm>
#include <atomic>
#include <mutex>
#include <string>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/buffers_to_string.hpp>
#include <boost/beast/websocket.hpp>

namespace web::test {
namespace {

using korvex::test::ws_client;
using namespace std::chrono_literals;

// Records the callbacks of one WebSocket route.
struct recorded_route {
  // Guards events and last, which the callbacks fill from server threads while the test reads
  // them.
  std::mutex mutex;
  std::vector<std::string> events;
  websocket_ptr last;
  // Counts close and error callbacks together, so a test can check that a connection ended exactly
  // once.
  std::atomic<int> ends{0};
  // Whether the route hears of oversized messages itself.
  bool hears_bad_messages = false;

  void add(std::string event) {
    std::lock_guard lock(mutex);
    events.push_back(std::move(event));
  }
  std::vector<std::string> snapshot() {
    std::lock_guard lock(mutex);
    return events;
  }
  // Returns the most recently opened connection, or null before any has opened.
  websocket_ptr connection() {
    std::lock_guard lock(mutex);
    return last;
  }

  websocket_callbacks callbacks() {
    websocket_callbacks cb;
    cb.on_accept = [this](const request& req) {
      add("accept " + req.target());
      // A query of refuse=1 makes the accept callback return false and so turns the upgrade down;
      // any other target is accepted.
      return req.query_value("refuse") != "1";
    };
    cb.on_open = [this](const websocket_ptr& conn) {
      {
        std::lock_guard lock(mutex);
        last = conn;
      }
      add("open");
    };
    cb.on_message = [this](const websocket_ptr& conn, const std::string& data, bool binary) {
      add(std::string(binary ? "binary " : "text ") + data);
      // "quit" closes from the server side with that reason, and returning here sends no echo.
      if (data == "quit") return conn->close("quit");
      // The exception leaves the callback; the round-trip test expects the server to log it and
      // keep the connection open.
      if (data == "throw") throw std::runtime_error("callback failed");
      // "limit N" sets a limit for this connection alone, parsed from the text after the
      // six-character prefix: "limit 100" gives 100. The echo is still sent.
      if (data.starts_with("limit ")) conn->limit_messages(std::stoul(data.substr(6)));
      if (data == "lift") conn->lift_message_limit();
      conn->send_text("echo " + data);
    };
    cb.on_close = [this](const websocket_ptr&, const std::string& reason) {
      add("close " + reason);
      ++ends;
    };
    cb.on_error = [this](const websocket_ptr&) {
      add("error");
      ++ends;
    };
    // Set only on request; without it an oversized message ends the connection through on_error,
    // as the first oversized test shows.
    if (hears_bad_messages)
      cb.on_bad_message = [this](const websocket_ptr& conn, const std::string& reason) {
        add("bad " + reason);
        // The "refused" reply lets the client see that the oversized message reached this
        // callback.
        conn->send_text("refused");
      };
    return cb;
  }
};

class websocket_server : public ::testing::Test {
 protected:
  void start(server_settings settings = test_settings()) {
    // emplace destroys any earlier running_server before it builds the new one with these
    // settings.
    server_.emplace(
        [this](server& app) {
          // Upgrades skip the middleware: this one would refuse them.
          struct refuse_all : middleware {
            void before(request&, response& res) override {
              res.set_status(403);
              res.end();
            }
            void after(request&, response&) override {}
          };
          // Any request that reaches this middleware gets 403, so a successful upgrade shows that
          // upgrades bypass it.
          app.use_middleware(std::make_shared<refuse_all>());
          app.websocket("/ws", route_.callbacks());
        },
        settings);
  }

  log_recorder log_;
  recorded_route route_;
  // Declared last, so it is destroyed first: the server stops before the recorder and log that its
  // callbacks use go away.
  std::optional<running_server> server_;
};

TEST_F(websocket_server, round_trip_and_close_callback_once) {
  start();
  {
    ws_client client("127.0.0.1", server_->port(), "/ws?x=1");
    client.send_text("hello {}");
    EXPECT_EQ(client.receive(5s), "echo hello {}");
    // The explicit length keeps the leading NUL byte, which a plain literal would stop at.
    client.send_binary(std::string("\0\1", 2));
    // Seven bytes: five for "echo " and the two sent.
    EXPECT_EQ(client.receive(5s), std::string("echo \0\1", 7));
    // "throw" gets no echo; the echo of the next message shows the connection survived the failed
    // callback.
    client.send_text("throw");
    client.send_text("still here");
    EXPECT_EQ(client.receive(5s), "echo still here");
    client.close("bye");
    EXPECT_TRUE(client.wait_closed(5s));
  }
  // Exactly one ending, the close, with no extra error callback for the thrown exception.
  ASSERT_TRUE(eventually([&] { return route_.ends == 1; }));
  auto events = route_.snapshot();
  EXPECT_EQ(events.front(), "accept /ws?x=1");
  EXPECT_EQ(events.back(), "close bye");
  EXPECT_TRUE(log_.wait_for(log_level::error, "callback failed"));

  // The handle stays usable after the close; sending is a no-op.
  auto conn = route_.connection();
  ASSERT_NE(conn, nullptr);
  EXPECT_FALSE(conn->is_open());
  conn->send_text("late");
  conn->close("again");
  // The second close after the connection ended raised no further callback.
  EXPECT_EQ(route_.ends, 1);
}

TEST_F(websocket_server, server_close_sends_the_reason_after_queued_messages) {
  start();
  ws_client client("127.0.0.1", server_->port(), "/ws");
  // Both messages are sent before any read, so "quit" is queued behind the echo of "one".
  client.send_text("one");
  client.send_text("quit");
  // The echo arrives before the close frame, so replies queued before the server's close are still
  // delivered.
  EXPECT_EQ(client.receive(5s), "echo one");
  EXPECT_TRUE(client.wait_closed(5s));
  EXPECT_EQ(client.close_reason(), "quit");
  ASSERT_TRUE(eventually([&] { return route_.ends == 1; }));
  EXPECT_EQ(route_.snapshot().back(), "close quit");
}

TEST_F(websocket_server, refused_upgrade_and_unknown_paths) {
  start();
  // on_accept refuses, so the handshake fails and the client constructor throws.
  EXPECT_THROW(ws_client("127.0.0.1", server_->port(), "/ws?refuse=1"), std::runtime_error);
  // Not a WebSocket route: an ordinary request, which meets the middleware.
  EXPECT_THROW(ws_client("127.0.0.1", server_->port(), "/other"), std::runtime_error);
  // Neither attempt opened a connection, so no close or error callback fired.
  EXPECT_EQ(route_.ends, 0);
}

TEST_F(websocket_server, one_shared_message_reaches_many_connections) {
  start();
  ws_client first("127.0.0.1", server_->port(), "/ws");
  ASSERT_TRUE(eventually([&] { return route_.connection() != nullptr; }));
  auto a = route_.connection();
  ws_client second("127.0.0.1", server_->port(), "/ws");
  // The route's last connection changes once the second one opens; comparing with a tells the two
  // apart.
  ASSERT_TRUE(eventually([&] { return route_.connection() != a; }));
  auto b = route_.connection();

  // One buffer, handed by shared pointer to the sends of both connections.
  auto message = std::make_shared<const std::string>("tick");
  a->send_text(message);
  b->send_text(message);
  EXPECT_EQ(first.receive(5s), "tick");
  EXPECT_EQ(second.receive(5s), "tick");
}

TEST_F(websocket_server, closes_a_connection_whose_queue_exceeds_the_cap) {
  auto settings = test_settings();
  // A 64 KiB cap, which is the 65536 in the log line checked below.
  settings.websocket_queue_limit = 64 * 1024;
  start(settings);

  // A client that shakes hands and then never reads.
  boost::asio::io_context io;
  // A raw stream lets the test finish the handshake and then never read, so the server's writes
  // back up.
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> silent(io);
  silent.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
  silent.handshake("127.0.0.1", "/ws");
  ASSERT_TRUE(eventually([&] { return route_.connection() != nullptr; }));
  auto conn = route_.connection();

  // Sending never blocks; the socket buffers fill, then the queue, then
  // the cap closes the connection.
  auto chunk = std::make_shared<const std::string>(16 * 1024, 'x');
  bool closed = eventually(
      [&] {
        for (int i = 0; i < 64 && conn->is_open(); ++i) conn->send_text(chunk);
        return !conn->is_open();
      },
      10s);
  ASSERT_TRUE(closed);
  // The send that would overflow is not queued, so the queued total stays within the cap.
  EXPECT_LE(conn->queued_bytes(), settings.websocket_queue_limit);
  EXPECT_TRUE(log_.wait_for(log_level::warning, "send queue would exceed 65536 bytes"));
  ASSERT_TRUE(eventually([&] { return route_.ends == 1; }));
  // The close reason is the send_queue_overflow constant.
  EXPECT_EQ(route_.snapshot().back(), "close " + std::string(send_queue_overflow));
  conn->send_text(chunk);  // harmless
}

TEST_F(websocket_server, oversized_message_ends_the_connection_with_error) {
  auto settings = test_settings();
  settings.websocket_message_limit = 1000;
  start(settings);
  ws_client client("127.0.0.1", server_->port(), "/ws");
  // A message of exactly 1000 bytes is within a 1000-byte limit, so the limit is inclusive.
  client.send_text(std::string(1000, 'a'));
  EXPECT_EQ(client.receive(5s), "echo " + std::string(1000, 'a'));
  // One byte over, with no on_bad_message set, closes the connection.
  client.send_text(std::string(1001, 'a'));
  EXPECT_TRUE(client.wait_closed(5s));
  ASSERT_TRUE(eventually([&] { return route_.ends == 1; }));
  // The oversized message ends the connection through the error callback, not the close callback.
  EXPECT_EQ(route_.snapshot().back(), "error");
}

TEST_F(websocket_server, oversized_message_goes_to_the_route_and_the_connection_goes_on) {
  auto settings = test_settings();
  settings.websocket_message_limit = 1000;
  // With this set, oversized messages go to on_bad_message instead of ending the connection.
  route_.hears_bad_messages = true;
  start(settings);

  boost::asio::io_context io;
  boost::beast::websocket::stream<boost::asio::ip::tcp::socket> ws(io);
  ws.next_layer().connect({boost::asio::ip::make_address("127.0.0.1"), server_->port()});
  ws.handshake("127.0.0.1", "/ws");
  auto read_text = [&] {
    boost::beast::flat_buffer buffer;
    ws.read(buffer);
    return boost::beast::buffers_to_string(buffer.data());
  };
  // Fragments count together: the second one takes the message past the
  // limit, and the rest of it is dropped unread by the route.
  const std::string piece(600, 'a');
  // Two 600-byte fragments of one message reach 1200 bytes, over the 1000 limit, on the second
  // fragment.
  ws.write_some(false, boost::asio::buffer(piece));
  ws.write_some(false, boost::asio::buffer(piece));
  EXPECT_EQ(read_text(), "refused");
  // The message's remaining fragments, the last with the final flag, are dropped without an echo
  // or a second report.
  ws.write_some(false, boost::asio::buffer(piece));
  ws.write_some(true, boost::asio::buffer(piece));
  // One message within the limit, one beyond it whole.
  ws.write(boost::asio::buffer(std::string(1000, 'b')));
  EXPECT_EQ(read_text(), "echo " + std::string(1000, 'b'));
  // 5000 bytes in a single frame.
  ws.write(boost::asio::buffer(std::string(5000, 'c')));
  EXPECT_EQ(read_text(), "refused");
  ws.write(boost::asio::buffer(std::string("after")));
  EXPECT_EQ(read_text(), "echo after");

  auto events = route_.snapshot();
  // Two reports: one for the fragmented message and one for the 5000-byte one.
  EXPECT_EQ(std::count(events.begin(), events.end(), "bad message exceeds 1000 bytes"), 2);
  // Only "text " plus the 1000 b's, 1005 characters, exceeds 600, so no part of the oversized
  // messages reached on_message.
  EXPECT_EQ(std::count_if(events.begin(), events.end(), [](const std::string& e) { return e.size() > 600; }), 1);
  // The connection stayed open throughout.
  EXPECT_EQ(route_.ends, 0);
}

// A route may hold one connection's messages below the server's limit
// until it lifts its own; the server's limit still applies above it.
TEST_F(websocket_server, a_connection_held_to_a_limit_of_its_own_until_the_route_lifts_it) {
  auto settings = test_settings();
  settings.websocket_message_limit = 1000;
  route_.hears_bad_messages = true;
  start(settings);
  ws_client client("127.0.0.1", server_->port(), "/ws");
  // Each step's message and the reply expected to it, in order. "lift" returns to the server's
  // 1000, and "limit 5000" cannot raise a connection above that.
  const struct {
    std::string message;
    std::string reply;
  } steps[] = {
      {"limit 100", "echo limit 100"},
      {std::string(100, 'a'), "echo " + std::string(100, 'a')},
      {std::string(101, 'a'), "refused"},
      {"lift", "echo lift"},
      {std::string(1000, 'b'), "echo " + std::string(1000, 'b')},
      {std::string(1001, 'b'), "refused"},
      {"limit 5000", "echo limit 5000"},
      {std::string(1001, 'c'), "refused"},
  };
  for (const auto& step : steps) {
    // Only the first 20 characters, so the long messages don't flood the failure output.
    SCOPED_TRACE(step.message.substr(0, 20));
    client.send_text(step.message);
    EXPECT_EQ(client.receive(5s), step.reply);
  }
  auto events = route_.snapshot();
  EXPECT_EQ(std::count(events.begin(), events.end(), "bad message exceeds 100 bytes"), 1);
  // The 1001-byte messages after "lift" and after "limit 5000" both hit the server's 1000-byte
  // limit.
  EXPECT_EQ(std::count(events.begin(), events.end(), "bad message exceeds 1000 bytes"), 2);
  EXPECT_EQ(route_.ends, 0);
}

TEST_F(websocket_server, stopping_the_server_closes_open_connections_once) {
  start();
  ws_client client("127.0.0.1", server_->port(), "/ws");
  ASSERT_TRUE(eventually([&] { return route_.connection() != nullptr; }));
  // Destroying the running_server stops it.
  server_.reset();
  EXPECT_TRUE(client.wait_closed(5s));
  // Stopping ended the connection once, through the close callback.
  EXPECT_EQ(route_.ends, 1);
  EXPECT_EQ(route_.snapshot().back(), "close server stopping");
}

}  // namespace
}  // namespace web::test
