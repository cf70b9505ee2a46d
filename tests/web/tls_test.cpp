/*
 * Tests the server's TLS mode: HTTPS and secure WebSocket traffic on one port, plain clients
 * turned away, a stop that races with upgrades in progress, and unusable certificate or key files
 * being refused. Each test makes a fresh self-signed certificate with the openssl command before
 * it configures a server.
 */
#include "running_server.h"
#include "support/http_client.h"
#include "support/sim_loader.h"
#include "support/ws_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <cstdlib>
#include <future>
#include <optional>
#include <thread>
#include <vector>

namespace web::test {
namespace {

using namespace std::chrono_literals;

// A self-signed certificate and its key, made by the openssl command.
struct certificate {
  sim::testing::temp_folder folder;
  std::string cert = (folder.path() / "cert.pem").string();
  std::string key = (folder.path() / "key.pem").string();

  certificate() {
    // -nodes leaves the key unencrypted so the server can load it without a passphrase, and all
    // output is discarded so that only the exit status is checked.
    std::string command = "openssl req -x509 -newkey rsa:2048 -nodes -days 1 -subj /CN=localhost -keyout " + key +
                          " -out " + cert + " >/dev/null 2>&1";
    if (std::system(command.c_str()) != 0) throw std::runtime_error("openssl could not make a certificate");
  }
};

TEST(tls, serves_https_and_wss_on_one_port) {
  certificate files;
  log_recorder log;
  running_server running([&](server& app) {
    app.use_tls(files.cert, files.key);
    app.route(method::get, "/hello", [](request&, response& res) { res.set_body("secure"); });
    websocket_callbacks callbacks;
    callbacks.on_message = [](const websocket_ptr& conn, const std::string& data, bool) {
      conn->send_text("echo " + data);
    };
    app.websocket("/ws", callbacks);
  });
  // The https scheme in the startup line shows that TLS took effect before any client connects.
  EXPECT_TRUE(log.wait_for(log_level::info, "running at https://127.0.0.1:"));

  korvex::test::client_options tls{.tls = true};
  korvex::test::http_client client("127.0.0.1", running.port(), tls);
  // Two requests through the same client, so both the first and a later exchange must succeed over
  // TLS.
  for (int i = 0; i < 2; ++i) {
    auto reply = client.request("GET", "/hello");
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "secure");
  }

  korvex::test::ws_client ws("127.0.0.1", running.port(), "/ws", tls);
  ws.send_text("over tls");
  EXPECT_EQ(ws.receive(5s), "echo over tls");

  // A plain client gets nowhere, and the failed handshake is logged.
  EXPECT_THROW(korvex::test::http_request("127.0.0.1", running.port(), "GET", "/hello"), std::runtime_error);
  // The failed handshake is reported at warning level, separately from the client's exception.
  EXPECT_TRUE(log.wait_for(log_level::warning, "TLS handshake failed"));
}

TEST(tls, stopping_while_connections_upgrade_neither_hangs_nor_crashes) {
  certificate files;
  log_recorder log;
  for (int round = 0; round < 5; ++round) {
    SCOPED_TRACE(round);
    // Declared per round, so each round counts only its own accepted upgrades.
    std::atomic<int> upgrading{0};
    // Held in an optional so that another thread can destroy the server, and so stop it, while the
    // clients keep connecting.
    std::optional<running_server> running(std::in_place, [&](server& app) {
      app.use_tls(files.cert, files.key);
      websocket_callbacks callbacks;
      // Holds each upgrade on its connection for a moment, so that
      // the stop comes while upgrades are under way.
      callbacks.on_accept = [&](const request&) {
        ++upgrading;
        std::this_thread::sleep_for(10ms);
        return true;
      };
      app.websocket("/ws", callbacks);
    });
    const auto port = running->port();
    std::atomic<bool> done{false};
    std::vector<std::thread> clients;
    for (int i = 0; i < 4; ++i)
      clients.emplace_back([&] {
        // Each client reconnects until it is told to finish or 200 attempts pass; connection
        // failures during and after the stop are swallowed.
        for (int attempt = 0; attempt < 200 && !done; ++attempt) {
          try {
            korvex::test::ws_client ws("127.0.0.1", port, "/ws", {.tls = true, .timeout = 5s});
          } catch (const std::exception&) {}
        }
      });
    // The threshold grows with the round, from 4 in round 0 to 8 in round 4, so later rounds stop
    // the server with more upgrades already begun.
    bool upgrades_began = eventually([&] { return upgrading >= 4 + round; }, 20s);
    // The stop runs on its own thread, so a hang shows up as a timeout instead of blocking the
    // test.
    auto stopped = std::async(std::launch::async, [&] { running.reset(); });
    bool stopped_in_time = stopped.wait_for(60s) == std::future_status::ready;
    // The clients are released only once the stop has finished or timed out, so they keep
    // connecting for the whole stop.
    done = true;
    for (auto& client : clients) client.join();
    // The assertions come after the joins: returning early with joinable threads would end the
    // process in std::thread's destructor.
    ASSERT_TRUE(upgrades_began);
    ASSERT_TRUE(stopped_in_time);
  }
}

TEST(tls, unusable_files_throw_the_tls_library_message) {
  certificate files;
  server app;
  try {
    // A missing key file must surface the underlying library's own text, matched here by its "No
    // such file" part.
    app.use_tls(files.cert, (files.folder.path() / "missing.pem").string());
    FAIL() << "no exception";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("No such file"), std::string::npos) << e.what();
  }
  // The key file given in place of the certificate must also be refused.
  EXPECT_THROW(app.use_tls(files.key, files.key), std::exception);
  // A key of another certificate.
  certificate other;
  EXPECT_THROW(app.use_tls(files.cert, other.key), std::exception);
  // The failed calls leave TLS off, and a later good pair still turns it on.
  EXPECT_FALSE(app.tls_enabled());
  EXPECT_NO_THROW(app.use_tls(files.cert, files.key));
  EXPECT_TRUE(app.tls_enabled());
}

}  // namespace
}  // namespace web::test
