/*
 * Starts servers through the running_server harness or directly, and checks their life from start
 * to stop. It covers the start-up log lines, a 404 for unknown paths, and the stopped line once
 * the harness is destroyed. It also covers a bind failure thrown out of run, a stop requested
 * before run, SIGTERM ending run, and serving on the IPv6 loopback.
 */
#include "running_server.h"
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <csignal>
#include <future>

namespace web::test {
namespace {

using namespace std::chrono_literals;

TEST(server_lifecycle, logs_start_lines_and_stops_on_request) {
  // The recorder is made before the server and outlives the inner block, so it captures both the
  // start lines and the stop line logged while the harness is destroyed.
  log_recorder log;
  {
    auto settings = test_settings();
    settings.threads = 3;
    settings.server_name = "korvex";
    running_server server(nullptr, settings);
    EXPECT_NE(server.port(), 0);
    EXPECT_TRUE(log.wait_for(log_level::info, "Call `app.loglevel(web::log_level::warning)` to hide Info level logs."));
    // The port is the one the OS picked for port 0 in test_settings, so the expected line is built
    // at run time; 3 is the thread count set above.
    EXPECT_TRUE(log.wait_for(log_level::info, "korvex server is running at http://127.0.0.1:" +
                                                  std::to_string(server.port()) + " using 3 threads"));
    // Unknown paths answer 404 without a catch-all of the application.
    EXPECT_EQ(korvex::test::http_request("127.0.0.1", server.port(), "GET", "/x").status, 404u);
  }
  // By here the harness destructor has stopped the server and joined its thread.
  EXPECT_TRUE(log.wait_for(log_level::info, "server stopped"));
}

TEST(server_lifecycle, port_in_use_makes_run_throw) {
  running_server first(nullptr);
  auto settings = test_settings();
  // Binding the address and port of a server that is still listening makes run throw, and the
  // message is expected to name that address and port.
  settings.port = first.port();
  server second(settings);
  try {
    second.run();
    FAIL() << "run returned";
  } catch (const std::exception& e) {
    EXPECT_NE(std::string(e.what()).find("127.0.0.1:" + std::to_string(first.port())), std::string::npos) << e.what();
  }
  auto bad = test_settings();
  bad.bind_address = "not an address";
  // An address that cannot be parsed also comes out as an exception from run.
  EXPECT_THROW(server(bad).run(), std::exception);
}

TEST(server_lifecycle, stop_before_run_and_on_ipv6) {
  auto settings = test_settings();
  settings.bind_address = "::1";
  server app(settings);
  // A stop requested before run must not be lost: run is expected to return within ten seconds
  // instead of serving.
  app.stop();
  auto finished = std::async(std::launch::async, [&] { app.run(); });
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

TEST(server_lifecycle, sigterm_ends_run) {
  server app(test_settings());
  auto finished = std::async(std::launch::async, [&] { app.run(); });
  // Waiting until listening means the signal arrives while run is serving, not before it has
  // started.
  ASSERT_TRUE(app.wait_until_listening(10s));
  std::raise(SIGTERM);
  EXPECT_EQ(finished.wait_for(10s), std::future_status::ready);
}

TEST(server_lifecycle, requests_are_served_by_ipv6_loopback) {
  auto settings = test_settings();
  settings.bind_address = "::1";
  running_server running(
      [](server& app) { app.route(method::get, "/", [](request&, response& res) { res.set_body("v6"); }); }, settings);
  EXPECT_EQ(korvex::test::http_request("::1", running.port(), "GET", "/").body, "v6");
}

}  // namespace
}  // namespace web::test
