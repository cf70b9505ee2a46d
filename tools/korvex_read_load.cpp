// Heavy reads against light ones on a running korvex service, over loopback.
// First a few candle answers alone (their time from request to last byte),
// then `readers` clients fetch the same candles in a loop while one prober
// sends GET /v1/ping every few milliseconds on its own connection; prints the
// ping percentiles, the candle answer times under load and the service's
// resident memory before, at its peak and after. Every loop is bounded in
// count and time.
//
//   korvex_read_load --port P --token T --pid PID [--readers 20] [--seconds 10]
//                    [--days 30] [--symbol EURUSD]
//
// The service should run with its read rate limit off
// (KORVEX_RATE_READS_PER_SEC=0, KORVEX_RATE_ADDRESS_PER_SEC=0): all load comes
// from one address and one login.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "support/latency_stats.h"
#include "support/load_program.h"
#include "support/process_stats.h"

namespace {

namespace http = boost::beast::http;
using tcp = boost::asio::ip::tcp;
using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using load::fail;
using load::milliseconds;
using load::quantile;

// Bounds of the loops, whatever the options say.
constexpr int max_readers = 64;
constexpr int max_seconds = 120;
constexpr int alone_answers = 5;
constexpr int max_answers_per_reader = 10000;
constexpr auto probe_period = 5ms;

struct options {
  std::string port;
  std::string token;
  int pid = 0;
  int readers = 20;
  int seconds = 10;
  int days = 30;
  std::string symbol = "EURUSD";
};

// Every option here is a count or an id: zero is as wrong as a typo.
int number(std::string_view text) { return load::number(text, 1); }

options parse(int argc, char** argv) {
  options chosen;
  load::parse_options(argc, argv, 1, [&](std::string_view name, std::string_view value) {
    if (name == "--port")
      chosen.port = value;
    else if (name == "--token")
      chosen.token = value;
    else if (name == "--pid")
      chosen.pid = number(value);
    else if (name == "--readers")
      chosen.readers = std::min(number(value), max_readers);
    else if (name == "--seconds")
      chosen.seconds = std::min(number(value), max_seconds);
    else if (name == "--days")
      chosen.days = number(value);
    else if (name == "--symbol")
      chosen.symbol = value;
    else
      return false;
    return true;
  });
  if (chosen.port.empty() || chosen.token.empty() || chosen.pid == 0)
    fail("usage: korvex_read_load --port P --token T --pid PID [--readers N] [--seconds S] [--days D] [--symbol S]");
  return chosen;
}

// One keep-alive connection to 127.0.0.1, used by one thread.
class client {
 public:
  client(const std::string& port, std::string token) : socket_(io_), token_(std::move(token)) {
    tcp::resolver resolver(io_);
    boost::asio::connect(socket_, resolver.resolve("127.0.0.1", port));
    socket_.set_option(tcp::no_delay(true));
  }

  struct answer {
    int status = 0;
    std::size_t bytes = 0;
    double ms = 0;
  };

  answer get(const std::string& target) {
    http::request<http::empty_body> req(http::verb::get, target, 11);
    req.set(http::field::host, "127.0.0.1");
    req.set(http::field::authorization, "Bearer " + token_);
    const auto start = clock_type::now();
    http::write(socket_, req);
    http::response_parser<http::string_body> parser;
    parser.body_limit(256 * 1024 * 1024);
    http::read(socket_, buffer_, parser);
    const auto& res = parser.get();
    return {static_cast<int>(res.result_int()), res.body().size(), milliseconds(clock_type::now() - start)};
  }

 private:
  boost::asio::io_context io_;
  tcp::socket socket_;
  boost::beast::flat_buffer buffer_;
  std::string token_;
};

void print_series(const char* name, const std::vector<double>& values) {
  std::printf("%-22s n=%-6zu p50 %8.2f ms  p99 %8.2f ms  max %8.2f ms\n", name, values.size(), quantile(values, 0.5),
              quantile(values, 0.99), values.empty() ? 0.0 : *std::max_element(values.begin(), values.end()));
}

void run(const options& chosen) {
  const std::int64_t to_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t from_ms = to_ms - static_cast<std::int64_t>(chosen.days) * 86400 * 1000;
  const std::string candles =
      "/v1/candles/" + chosen.symbol + "/history?from=" + std::to_string(from_ms) + "&to=" + std::to_string(to_ms);

  const long rss_before = load::resident_kib(chosen.pid);
  std::vector<double> alone;
  std::size_t answer_bytes = 0;
  {
    client one(chosen.port, chosen.token);
    for (int round = 0; round < alone_answers; ++round) {
      const auto got = one.get(candles);
      if (got.status != 200) fail("candles answered " + std::to_string(got.status));
      answer_bytes = got.bytes;
      alone.push_back(got.ms);
    }
  }
  std::printf("candles answer: %zu bytes, %d days of %s M1\n", answer_bytes, chosen.days, chosen.symbol.c_str());
  print_series("candles alone", alone);

  const auto deadline = clock_type::now() + std::chrono::seconds(chosen.seconds);
  std::atomic<bool> readers_done{false};
  std::atomic<long> rss_peak{rss_before};
  std::atomic<int> failures{0};
  std::mutex results_mutex;
  std::vector<double> under_load;
  std::vector<double> pings;

  std::vector<std::thread> readers;
  for (int reader = 0; reader < chosen.readers; ++reader) {
    readers.emplace_back([&] {
      std::vector<double> mine;
      try {
        client own(chosen.port, chosen.token);
        for (int count = 0; count < max_answers_per_reader && clock_type::now() < deadline; ++count) {
          const auto got = own.get(candles);
          if (got.status != 200) ++failures;
          mine.push_back(got.ms);
        }
      } catch (const std::exception&) {
        ++failures;
      }
      std::lock_guard lock(results_mutex);
      under_load.insert(under_load.end(), mine.begin(), mine.end());
    });
  }
  std::thread prober([&] {
    client own(chosen.port, chosen.token);
    while (!readers_done && clock_type::now() < deadline + 30s) {
      const auto got = own.get("/v1/ping");
      if (got.status != 204) ++failures;
      pings.push_back(got.ms);
      rss_peak = std::max(rss_peak.load(), load::sample_process(chosen.pid).rss_kib);
      std::this_thread::sleep_for(probe_period);
    }
  });
  for (auto& reader : readers) reader.join();
  readers_done = true;
  prober.join();
  std::this_thread::sleep_for(1s);
  const long rss_after = load::sample_process(chosen.pid).rss_kib;

  std::printf("%d readers for %d s; %d failed requests\n", chosen.readers, chosen.seconds, failures.load());
  print_series("ping under load", pings);
  print_series("candles under load", under_load);
  std::printf("candles answers/s      %.1f\n", static_cast<double>(under_load.size()) / chosen.seconds);
  std::printf("RSS before %ld KiB, peak %ld KiB (+%.1f MiB), after %ld KiB (+%.1f MiB)\n", rss_before, rss_peak.load(),
              static_cast<double>(rss_peak - rss_before) / 1024, rss_after,
              static_cast<double>(rss_after - rss_before) / 1024);
}

}  // namespace

int main(int argc, char** argv) {
  return load::run_program("korvex_read_load", [&] { run(parse(argc, argv)); });
}
