// Measures what registered, idle WebSocket connections cost a running
// service: opens COUNT connections to ws://127.0.0.1:PORT/v1/ws, registers
// each with a token of LOGIN and two real symbols (and, when INVENTED is
// given, again with that many made-up names as well), waits for the service
// to settle and prints the growth of the service's resident memory per
// connection. Loopback only; bounded in count (at most 5000) and in time
// (every step has a deadline).
//
//   ws_idle_load PORT PID COUNT [LOGIN] [INVENTED]
//
// The issuer and key come from KORVEX_TOKEN_ISSUER and KORVEX_TOKEN_KEY.
// Every connection comes from one address and registers one login: start
// the service with KORVEX_RATE_ADDRESS_PER_SEC=0 and KORVEX_RATE_READS_PER_SEC=0,
// or the upgrades and registrations past a burst are refused.

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <cstdlib>
#include <iostream>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "http/sign_token.h"
#include "support/process_stats.h"

namespace {

namespace beast = boost::beast;
using tcp = boost::asio::ip::tcp;
using socket_stream = beast::websocket::stream<beast::tcp_stream>;

constexpr int most_connections = 5000;
constexpr auto step_deadline = std::chrono::seconds(10);

std::string environment(const char* name) {
  const char* value = std::getenv(name);
  return value ? value : "";
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 4) {
    std::cerr << "usage: ws_idle_load PORT PID COUNT [LOGIN] [INVENTED]\n"
                 "(the service at PORT should run with KORVEX_RATE_ADDRESS_PER_SEC=0 and "
                 "KORVEX_RATE_READS_PER_SEC=0)\n";
    return 2;
  }
  const std::string port = argv[1];
  const pid_t pid = std::atoi(argv[2]);
  const int count = std::min(std::atoi(argv[3]), most_connections);
  const std::uint64_t login = argc > 4 ? std::strtoull(argv[4], nullptr, 10) : 10001;
  const int invented = argc > 5 ? std::atoi(argv[5]) : 0;

  const std::string token = api::sign_token(login, environment("KORVEX_TOKEN_ISSUER"), environment("KORVEX_TOKEN_KEY"),
                                            std::chrono::hours(1));
  nlohmann::json symbols = {"EURUSD", "GBPUSD"};
  std::vector<std::string> registrations = {nlohmann::json{{"token", token}, {"symbols", symbols}}.dump()};
  // A first message may be no larger than a registration needs (64 KiB):
  // the invented names come in a second one, once the connection is known.
  if (invented > 0) {
    for (int i = 0; i < invented; ++i) symbols.push_back("NAME" + std::to_string(i));
    registrations.push_back(nlohmann::json{{"token", token}, {"symbols", symbols}}.dump());
  }

  boost::asio::io_context io;
  const auto endpoints = tcp::resolver(io).resolve("127.0.0.1", port);
  const long before = load::resident_kib(pid);
  std::vector<std::unique_ptr<socket_stream>> connections;
  for (int i = 0; i < count; ++i) {
    auto ws = std::make_unique<socket_stream>(io);
    beast::get_lowest_layer(*ws).expires_after(step_deadline);
    beast::get_lowest_layer(*ws).connect(endpoints);
    ws->handshake("127.0.0.1:" + port, "/v1/ws");
    ws->text(true);
    for (const auto& registration : registrations) ws->write(boost::asio::buffer(registration));
    beast::get_lowest_layer(*ws).expires_never();
    connections.push_back(std::move(ws));
  }
  // Let the service handle the last messages and settle; nothing is read,
  // and with the feed running a few ticks of two symbols queue up.
  std::this_thread::sleep_for(std::chrono::seconds(3));
  const long after = load::resident_kib(pid);
  std::cout << "connections " << count << ", invented names each " << invented << "\n"
            << "service RSS before " << before << " KiB, after " << after << " KiB\n"
            << "per registered idle connection " << (after - before) * 1024 / std::max(count, 1) << " bytes\n";
  return 0;
}
