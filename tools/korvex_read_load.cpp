// Heavy reads against light ones. Starts korvex itself on a loopback port
// with a throw-away data folder and its rate limits off (all load comes from
// one address and one login). First a few candle answers alone (their time
// from request to last byte), then `readers` clients fetch the same candles
// in a loop while one prober sends GET /v1/ping every few milliseconds on its
// own connection; prints the ping percentiles, the candle answer times under
// load and the service's resident memory before, at its peak and after.
// Every loop is bounded in count and time.
//
//   korvex_read_load [--service PATH] [--threads 2] [--readers 20]
//                    [--seconds 10] [--days 30] [--symbol EURUSD]
//
// --service defaults to the korvex beside this program; --threads is the
// service's KORVEX_HTTP_NUM_THREADS.

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <boost/asio/connect.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/http.hpp>

#include "http/sign_token.h"
#include "support/latency_stats.h"
#include "support/load_program.h"
#include "support/load_service.h"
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
constexpr auto start_deadline = 60s;

constexpr std::uint64_t login = 10001;
constexpr std::string_view issuer = "korvex-read-load";
constexpr std::string_view key = "korvex-read-load-key-0123456789abcdef";

struct options {
  std::filesystem::path service;
  int threads = 2;
  int readers = 20;
  int seconds = 10;
  int days = 30;
  std::string symbol = "EURUSD";
};

// Every number here is a count: zero is as wrong as a typo.
int number(std::string_view text) { return load::number(text, 1); }

options parse(int argc, char** argv) {
  options chosen;
  chosen.service = load::load_service::beside_this_program();
  load::parse_options(argc, argv, 1, [&](std::string_view name, std::string_view value) {
    if (name == "--service")
      chosen.service = value;
    else if (name == "--threads")
      chosen.threads = number(value);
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

// Waits, bounded, until the service answers a ping.
void wait_until_serving(const std::string& port, const std::string& token) {
  const auto deadline = clock_type::now() + start_deadline;
  while (clock_type::now() < deadline) {
    try {
      if (client(port, token).get("/v1/ping").status == 204) return;
    } catch (const std::exception&) {}
    std::this_thread::sleep_for(50ms);
  }
  fail("the service did not start");
}

void run(const options& chosen) {
  const load::load_service running(
      chosen.service, "korvex-read-load", nlohmann::json::object(),
      {"KORVEX_HTTP_NUM_THREADS=" + std::to_string(chosen.threads), "KORVEX_TOKEN_ISSUER=" + std::string(issuer),
       "KORVEX_TOKEN_KEY=" + std::string(key), "KORVEX_RATE_READS_PER_SEC=0", "KORVEX_RATE_ADDRESS_PER_SEC=0"});
  const std::string port = std::to_string(running.port());
  const std::string token = api::sign_token(login, issuer, key);
  const pid_t pid = running.pid();
  wait_until_serving(port, token);

  const std::int64_t to_ms =
      std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::system_clock::now().time_since_epoch())
          .count();
  const std::int64_t from_ms = to_ms - static_cast<std::int64_t>(chosen.days) * 86400 * 1000;
  const std::string candles =
      "/v1/candles/" + chosen.symbol + "/history?from=" + std::to_string(from_ms) + "&to=" + std::to_string(to_ms);

  const long rss_before = load::resident_kib(pid);
  std::vector<double> alone;
  std::size_t answer_bytes = 0;
  {
    client one(port, token);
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
        client own(port, token);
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
    client own(port, token);
    while (!readers_done && clock_type::now() < deadline + 30s) {
      const auto got = own.get("/v1/ping");
      if (got.status != 204) ++failures;
      pings.push_back(got.ms);
      rss_peak = std::max(rss_peak.load(), load::sample_process(pid).rss_kib);
      std::this_thread::sleep_for(probe_period);
    }
  });
  for (auto& reader : readers) reader.join();
  readers_done = true;
  prober.join();
  std::this_thread::sleep_for(1s);
  const long rss_after = load::sample_process(pid).rss_kib;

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
