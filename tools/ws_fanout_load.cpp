// Fan-out of one stream to many WebSocket connections, measured on a korvex
// service that the program starts itself in front of the simulator (a fresh
// data folder, loopback only, rate limits off: every connection comes from
// one address and registers one login). Every connection registers for the
// ticks of EURUSD under account 10001; the simulator's feed ticks EURUSD
// every --tick-interval ms and the service's tick loop runs every --period
// ms, so each pass of the loop sends one message to every connection.
//
//   ws_fanout_load [--connections 1000] [--seconds 10] [--period 10]
//                  [--tick-interval 1] [--threads 2] [--readers 1]
//                  [--heartbeat MS] [--service PATH] [--perf FILE]
//
// Printed:
// - the idle cost: the service's VmRSS growth per connection once every
//   connection is open and registered, with the feed paused;
// - the fan-out, over a window of --seconds with the feed running: messages
//   received per second across all connections, the service's CPU time
//   over the same window (utime + stime of /proc/<pid>/stat) and the ratio
//   of the two, messages per second per core of the service; also the
//   fewest and most messages one connection received, and how many
//   connections the service closed.
// --readers is the number of threads of this program reading the
// connections; --heartbeat MS registers every connection with "sequence":
// true and that "heartbeat_ms" (numbered messages; 0, the default, leaves
// them plain); --perf FILE records the service over the window with
// `perf record -g` into FILE.
//
// Bounded: at most 5000 connections and a 120 s window; every wait has a
// deadline, and the service is stopped (SIGTERM, then SIGKILL should it
// hang) whatever happens.

#include <signal.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <iostream>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/read_until.hpp>
#include <boost/asio/streambuf.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/websocket.hpp>
#include <nlohmann/json.hpp>

#include "http/sign_token.h"
#include "support/child_process.h"
#include "support/load_program.h"
#include "support/load_service.h"
#include "support/process_stats.h"

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
using tcp = asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using load::fail;
using load::number;

constexpr std::string_view issuer = "korvex-fanout-load";
constexpr std::string_view key = "korvex-fanout-load-key";
constexpr std::uint64_t login = 10001;
constexpr std::string_view symbol = "EURUSD";
constexpr int most_connections = 5000;
constexpr int most_seconds = 120;
// Handshakes in progress at once: the listening socket's backlog is not
// flooded.
constexpr int opening_at_once = 64;
constexpr auto step_deadline = 30s;
// Time for the service to take in the last registrations, and for its heap
// to settle, before its memory is read.
constexpr auto settle_time = 3s;
constexpr auto warm_up = 1s;

struct options {
  std::filesystem::path service;
  int connections = 1000;
  int seconds = 10;
  int period_ms = 10;
  int tick_interval_ms = 1;
  int threads = 2;
  int readers = 1;
  int heartbeat_ms = 0;
  std::string perf_file;
};

options parse(int argc, char** argv) {
  options chosen;
  chosen.service = load::load_service::beside_this_program();
  load::parse_options(argc, argv, 1, [&](std::string_view name, std::string_view value) {
    if (name == "--service")
      chosen.service = value;
    else if (name == "--connections")
      chosen.connections = number(value);
    else if (name == "--seconds")
      chosen.seconds = number(value);
    else if (name == "--period")
      chosen.period_ms = number(value);
    else if (name == "--tick-interval")
      chosen.tick_interval_ms = number(value);
    else if (name == "--threads")
      chosen.threads = number(value);
    else if (name == "--readers")
      chosen.readers = number(value);
    else if (name == "--heartbeat")
      chosen.heartbeat_ms = number(value);
    else if (name == "--perf")
      chosen.perf_file = value;
    else
      return false;
    return true;
  });
  chosen.connections = std::clamp(chosen.connections, 1, most_connections);
  chosen.seconds = std::clamp(chosen.seconds, 1, most_seconds);
  chosen.tick_interval_ms = std::max(chosen.tick_interval_ms, 1);
  chosen.readers = std::clamp(chosen.readers, 1, 8);
  return chosen;
}

// Waits for `done` until the deadline; false when it never came.
template <typename Done>
bool wait_for(Done done, clock_type::duration deadline = step_deadline) {
  const auto until = clock_type::now() + deadline;
  while (!done()) {
    if (clock_type::now() > until) return false;
    std::this_thread::sleep_for(10ms);
  }
  return true;
}

// ---- The service ---------------------------------------------------------

// The feed starts paused, so that the connections are idle while their cost
// is read; the control interface resumes it.
nlohmann::json world(const options& chosen) {
  return {{"control", {{"enabled", true}}},
          {"feed_paused", true},
          {"symbols", {{std::string(symbol), {{"tick_interval_ms", chosen.tick_interval_ms}}}}}};
}

std::vector<std::string> settings(const options& chosen) {
  return {"KORVEX_HTTP_NUM_THREADS=" + std::to_string(chosen.threads),
          "KORVEX_HTTP_MAX_CONNECTIONS=" + std::to_string(chosen.connections + 16),
          "KORVEX_MT5_TICK_TROTTLING_TIME=" + std::to_string(chosen.period_ms),
          "KORVEX_TOKEN_ISSUER=" + std::string(issuer),
          "KORVEX_TOKEN_KEY=" + std::string(key),
          "KORVEX_RATE_READS_PER_SEC=0",
          "KORVEX_RATE_ADDRESS_PER_SEC=0"};
}

// The simulator's control interface: one JSON command per line, each
// answered once its effect has happened.
class sim_control {
 public:
  explicit sim_control(const std::filesystem::path& port_file) : socket_(io_) {
    if (!wait_for([&] { return std::filesystem::exists(port_file); }))
      fail("the simulator's control port never showed");
    std::uint16_t port = 0;
    std::ifstream(port_file) >> port;
    socket_.connect(tcp::endpoint(asio::ip::address_v4::loopback(), port));
  }

  void command(const nlohmann::json& message) {
    asio::write(socket_, asio::buffer(message.dump() + "\n"));
    const std::size_t length = asio::read_until(socket_, answers_, '\n');
    const std::string line(asio::buffers_begin(answers_.data()), asio::buffers_begin(answers_.data()) + length);
    answers_.consume(length);
    if (!nlohmann::json::parse(line).value("ok", false)) fail("simulator refused " + message.dump() + ": " + line);
  }

 private:
  asio::io_context io_;
  tcp::socket socket_;
  asio::streambuf answers_;
};

// ---- The connections -----------------------------------------------------

class connection {
 public:
  explicit connection(asio::io_context& io) : ws_(io) {}

  // Connects, upgrades and registers, then reads until the connection ends.
  // `registered` runs once the registration message is written, whatever
  // happened.
  template <typename Registered>
  void open(const tcp::endpoint& server, const std::string& registration, Registered registered) {
    beast::get_lowest_layer(ws_).expires_after(step_deadline);
    beast::get_lowest_layer(ws_).async_connect(server, [this, server, &registration, registered](beast::error_code ec) {
      if (ec) return failed(registered);
      ws_.async_handshake("127.0.0.1:" + std::to_string(server.port()), "/v1/ws",
                          [this, &registration, registered](beast::error_code ec) {
                            if (ec) return failed(registered);
                            ws_.text(true);
                            ws_.async_write(asio::buffer(registration),
                                            [this, registered](beast::error_code ec, std::size_t) {
                                              if (ec) return failed(registered);
                                              beast::get_lowest_layer(ws_).expires_never();
                                              open_ = true;
                                              registered();
                                              read();
                                            });
                          });
    });
  }

  std::uint64_t received() const { return received_.load(std::memory_order_relaxed); }
  bool is_open() const { return open_.load(); }

 private:
  template <typename Registered>
  void failed(Registered& registered) {
    open_ = false;
    registered();
  }

  void read() {
    ws_.async_read(buffer_, [this](beast::error_code ec, std::size_t) {
      if (ec) {
        open_ = false;
        return;
      }
      buffer_.consume(buffer_.size());
      received_.fetch_add(1, std::memory_order_relaxed);
      read();
    });
  }

  beast::websocket::stream<beast::tcp_stream> ws_;
  beast::flat_buffer buffer_;
  std::atomic<std::uint64_t> received_{0};
  std::atomic<bool> open_{false};
};

struct tally {
  std::uint64_t total = 0;
  std::uint64_t fewest = 0;
  std::uint64_t most = 0;
  int open = 0;
};

tally count(const std::vector<std::unique_ptr<connection>>& connections, const std::vector<std::uint64_t>& since) {
  tally counted;
  counted.fewest = UINT64_MAX;
  for (std::size_t index = 0; index < connections.size(); ++index) {
    const std::uint64_t received = connections[index]->received() - (since.empty() ? 0 : since[index]);
    counted.total += received;
    counted.fewest = std::min(counted.fewest, received);
    counted.most = std::max(counted.most, received);
    if (connections[index]->is_open()) ++counted.open;
  }
  return counted;
}

std::vector<std::uint64_t> received_so_far(const std::vector<std::unique_ptr<connection>>& connections) {
  std::vector<std::uint64_t> counts;
  for (const auto& each : connections) counts.push_back(each->received());
  return counts;
}

void run(const options& chosen) {
  const load::load_service korvex(chosen.service, "korvex-fanout-load", world(chosen), settings(chosen));
  sim_control control(korvex.folder() / "control.port");
  const tcp::endpoint server(asio::ip::address_v4::loopback(), korvex.port());
  const bool listening = wait_for([&] {
    asio::io_context io;
    tcp::socket probe(io);
    beast::error_code ec;
    probe.connect(server, ec);
    return !ec;
  });
  if (!listening) fail("the service does not listen");
  std::this_thread::sleep_for(settle_time);
  const long rss_before = load::resident_kib(korvex.pid());

  nlohmann::json registering{
      {"token", api::sign_token(login, std::string(issuer), std::string(key), std::chrono::hours(1))},
      {"symbols", {symbol}}};
  if (chosen.heartbeat_ms > 0) {
    registering["sequence"] = true;
    registering["heartbeat_ms"] = chosen.heartbeat_ms;
  }
  const std::string registration = registering.dump();
  asio::io_context io;
  std::vector<std::unique_ptr<connection>> connections;
  for (int index = 0; index < chosen.connections; ++index) connections.push_back(std::make_unique<connection>(io));
  std::atomic<int> done{0};
  // Each finished registration starts the next connection, so that at most
  // opening_at_once handshakes run at a time.
  std::atomic<std::size_t> next{0};
  std::function<void()> open_next = [&] {
    const std::size_t index = next++;
    if (index >= connections.size()) return;
    connections[index]->open(server, registration, [&] {
      ++done;
      open_next();
    });
  };
  for (int index = 0; index < std::min(opening_at_once, chosen.connections); ++index) open_next();
  std::vector<std::thread> readers;
  for (int index = 0; index < chosen.readers; ++index) readers.emplace_back([&] { io.run(); });
  // Run it so that the readers can always be joined: the io_context is
  // stopped first, whatever ends the run.
  struct stop_readers {
    asio::io_context& io;
    std::vector<std::thread>& readers;
    ~stop_readers() {
      io.stop();
      for (auto& reader : readers) reader.join();
    }
  } stopping{io, readers};

  if (!wait_for([&] { return done.load() == chosen.connections; }, 120s)) fail("the connections did not open in time");
  std::this_thread::sleep_for(settle_time);
  const long rss_registered = load::resident_kib(korvex.pid());
  const tally opened = count(connections, {});
  std::cout << "connections " << chosen.connections << " (open and registered " << opened.open << "), "
            << chosen.threads << " service threads, tick loop every " << chosen.period_ms << " ms, "
            << (chosen.heartbeat_ms > 0 ? "numbered, " : "") << symbol << " ticking every " << chosen.tick_interval_ms
            << " ms\n"
            << "idle: service RSS " << rss_before << " KiB before, " << rss_registered << " KiB with the connections; "
            << (rss_registered - rss_before) * 1024 / chosen.connections << " bytes per registered idle connection\n";
  if (opened.open != chosen.connections) fail("not every connection opened");

  // Every connection has its registration taken once a price reaches it.
  double bid = 1.1;
  const bool reached = wait_for([&] {
    bid += 0.0001;
    control.command({{"cmd", "price"}, {"symbol", symbol}, {"bid", bid}, {"ask", bid + 0.0001}});
    std::this_thread::sleep_for(std::chrono::milliseconds(chosen.period_ms) + 50ms);
    return count(connections, {}).fewest > 0;
  });
  if (!reached) fail("a price never reached every connection");

  control.command({{"cmd", "resume"}, {"symbol", symbol}});
  std::this_thread::sleep_for(warm_up);
  const auto since = received_so_far(connections);
  const double service_cpu_before = load::cpu_seconds(korvex.pid());
  const double own_cpu_before = load::own_cpu_seconds();
  const auto started = clock_type::now();
  std::optional<pid_t> perf;
  if (!chosen.perf_file.empty()) {
    perf =
        load::spawn({"perf", "record", "-g", "-F", "999", "-p", std::to_string(korvex.pid()), "-o", chosen.perf_file},
                    {}, std::nullopt);
  }
  std::this_thread::sleep_for(std::chrono::seconds(chosen.seconds));
  const tally window = count(connections, since);
  const double service_cpu = load::cpu_seconds(korvex.pid()) - service_cpu_before;
  const double own_cpu = load::own_cpu_seconds() - own_cpu_before;
  const double elapsed = std::chrono::duration<double>(clock_type::now() - started).count();
  if (perf) load::stop(*perf, SIGINT);
  control.command({{"cmd", "pause"}, {"symbol", symbol}});

  const double per_second = static_cast<double>(window.total) / elapsed;
  std::cout << "fan-out over " << elapsed << " s: " << window.total << " messages, " << static_cast<long>(per_second)
            << " messages/s (" << static_cast<double>(window.total) / chosen.connections / elapsed
            << " per connection and second; one connection received " << window.fewest << " to " << window.most << ")\n"
            << "service CPU " << service_cpu << " s over the window (" << service_cpu / elapsed
            << " cores): " << static_cast<long>(window.total / std::max(service_cpu, 1e-9))
            << " messages per core-second\n"
            << "this program's CPU " << own_cpu << " s; connections still open " << window.open << " of "
            << chosen.connections << "\n";
}

}  // namespace

int main(int argc, char** argv) {
  return load::run_program("ws_fanout_load", [&] { run(parse(argc, argv)); });
}
