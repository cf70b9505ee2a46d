// Trade load on a korvex service that the program starts itself, in front of
// the simulator (a fresh data folder, its dealing delay set), on loopback.
// Every run is bounded in count and time; the service is stopped at the end.
// The service runs with its rate limits off (KORVEX_RATE_*_PER_SEC=0): all
// load comes from one address and a few logins, and 429s would be measured
// instead of trades.
//
//   korvex_trade_load inflight   [--orders 10000] [--delay 500] [--accounts 10] [--kind open|modify]
//   korvex_trade_load sequential [--orders 2000]  [--delay 1]   [--keyed 0|1]
//   korvex_trade_load mix        [--seconds 30]   [--delay 1]   [--accounts 8] [--connections 32]
//
// Common options: --service PATH (default: korvex beside this program),
// --threads N (the service's I/O threads, default 2), --journal-sync 0|1
// (whether the simulator syncs its commits to disk before it reports a
// result; 1, its default, when left out).
//
// inflight: one connection per order, all open and greeted with a ping
// first; then every market order is written at once and the wall time to
// the last answer is measured, while the service's threads and resident
// memory are sampled every 10 ms. With --kind modify the trades are
// stop-loss changes of one position per account instead (the same route
// work, read and dealer round trip, but a book that does not grow).
// sequential: one keep-alive connection; pings, then market orders one
// after another (an open, then the close of that position, and so on);
// p50 and p99 of each. With --keyed 1 every order carries a new
// Idempotency-Key, and three services run side by side: one keeps its keys
// in its memory, the second in a redis-server (Debian's, from PATH) that the
// program starts on loopback without persistence, the third in another with
// a replica, so that its claims and settles wait for the replica (WAIT);
// each pair of orders goes to one, then the same to the next, and the
// figures of each and their difference to memory's are printed.
// mix: each connection trades for one account in a loop, opening (buy and
// sell in turn) while it holds fewer than four positions and closing its
// oldest otherwise; orders per second in the first and the last 10 s.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <sys/epoll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <deque>
#include <filesystem>
#include <iostream>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include "http/sign_token.h"
#include "support/latency_stats.h"
#include "support/load_program.h"
#include "support/load_service.h"
#include "support/process_stats.h"
#include "support/redis_service.h"

namespace {

using clock_type = std::chrono::steady_clock;
using namespace std::chrono_literals;
using load::fail;
using load::milliseconds;
using load::number;
using load::process_sample;
using load::quantile;

constexpr std::string_view issuer = "korvex-load";
constexpr std::string_view key = "korvex-load-key";
constexpr std::uint64_t first_account = 10001;
constexpr int simulator_accounts = 10;
constexpr auto start_deadline = 60s;
constexpr auto answer_deadline = 120s;

struct options {
  std::string mode;
  std::filesystem::path service;
  int orders = 0;
  int delay_ms = -1;
  int accounts = 0;
  int connections = 32;
  int seconds = 30;
  int threads = 2;
  std::optional<int> journal_sync;
  // inflight: "open" (market orders) or "modify" (stop-loss changes of one
  // position per account, so that the simulator's book does not grow).
  std::string kind = "open";
  // sequential: every order with an Idempotency-Key, memory against Redis.
  bool keyed = false;
};

options parse(int argc, char** argv) {
  if (argc < 2)
    fail("usage: korvex_trade_load inflight|sequential|mix [options] (the service runs with rate limits off)");
  options chosen;
  chosen.mode = argv[1];
  chosen.service = load::load_service::beside_this_program();
  load::parse_options(argc, argv, 2, [&](std::string_view name, std::string_view value) {
    if (name == "--service")
      chosen.service = value;
    else if (name == "--orders")
      chosen.orders = number(value);
    else if (name == "--delay")
      chosen.delay_ms = number(value);
    else if (name == "--accounts")
      chosen.accounts = number(value);
    else if (name == "--connections")
      chosen.connections = number(value);
    else if (name == "--seconds")
      chosen.seconds = number(value);
    else if (name == "--threads")
      chosen.threads = number(value);
    else if (name == "--journal-sync" && (value == "0" || value == "1"))
      chosen.journal_sync = number(value);
    else if (name == "--kind" && (value == "open" || value == "modify"))
      chosen.kind = value;
    else if (name == "--keyed" && (value == "0" || value == "1"))
      chosen.keyed = value == "1";
    else
      return false;
    return true;
  });
  const bool inflight = chosen.mode == "inflight";
  if (chosen.orders == 0) chosen.orders = inflight ? 10000 : 2000;
  if (chosen.delay_ms < 0) chosen.delay_ms = inflight ? 500 : 1;
  if (chosen.accounts == 0) chosen.accounts = inflight ? simulator_accounts : 8;
  chosen.accounts = std::min(chosen.accounts, simulator_accounts);
  chosen.seconds = std::min(chosen.seconds, 300);
  chosen.orders = std::min(chosen.orders, 15000);
  return chosen;
}

// ---- The service under load ----------------------------------------------

nlohmann::json world(const options& chosen) {
  nlohmann::json made = {{"execution_delay_ms", chosen.delay_ms}};
  if (chosen.journal_sync) made["journal_sync"] = *chosen.journal_sync == 1;
  // Balances that no load here can exhaust, so every order is done.
  for (int account = 0; account < simulator_accounts; ++account) {
    made["accounts"][std::to_string(first_account + account)] = {{"balance", 1e12}};
  }
  return made;
}

std::vector<std::string> settings(const options& chosen) {
  return {"KORVEX_HTTP_NUM_THREADS=" + std::to_string(chosen.threads), "KORVEX_TOKEN_ISSUER=" + std::string(issuer),
          "KORVEX_TOKEN_KEY=" + std::string(key), "KORVEX_RATE_TRADES_PER_SEC=0", "KORVEX_RATE_READS_PER_SEC=0",
          "KORVEX_RATE_ADDRESS_PER_SEC=0",
          // One connection per trade in flight, and a few to spare.
          "KORVEX_HTTP_MAX_CONNECTIONS=" + std::to_string(std::max(chosen.orders, chosen.connections) + 64)};
}

// ---- HTTP/1.1 on plain sockets ---------------------------------------------

int connect_to(std::uint16_t port) {
  const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd < 0) fail("socket: " + std::string(std::strerror(errno)));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_port = htons(port);
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(fd);
    return -1;
  }
  const int on = 1;
  ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &on, sizeof on);
  return fd;
}

std::string http_request(std::string_view method, std::string_view target, const std::string& token,
                         const std::string& body = {}, const std::string& idempotency_key = {}) {
  std::string text;
  text.append(method).append(" ").append(target).append(" HTTP/1.1\r\nHost: 127.0.0.1\r\nAuthorization: Bearer ");
  text.append(token).append("\r\n");
  if (!idempotency_key.empty()) text.append("Idempotency-Key: ").append(idempotency_key).append("\r\n");
  if (!body.empty()) {
    text.append("Content-Type: application/json\r\nContent-Length: ").append(std::to_string(body.size()));
    text.append("\r\n");
  }
  return text.append("\r\n").append(body);
}

std::string market_order(bool buy) {
  return std::string(R"({"symbol":"EURUSD","volume":0.01,"type":")") + (buy ? "buy" : "sell") +
         R"(","stopLoss":0,"takeProfit":0})";
}

struct http_answer {
  int status = 0;
  std::string body;
};

// Takes one whole answer off the front of `buffer`, if it holds one.
std::optional<http_answer> take_answer(std::string& buffer) {
  const auto head_end = buffer.find("\r\n\r\n");
  if (head_end == std::string::npos) return std::nullopt;
  std::size_t length = 0;
  const auto at = buffer.find("Content-Length: ");
  if (at != std::string::npos && at < head_end) length = std::stoul(buffer.substr(at + 16));
  if (buffer.size() < head_end + 4 + length) return std::nullopt;
  http_answer answer{std::stoi(buffer.substr(9, 3)), buffer.substr(head_end + 4, length)};
  buffer.erase(0, head_end + 4 + length);
  return answer;
}

void write_all(int fd, std::string_view text) {
  while (!text.empty()) {
    const ssize_t written = ::send(fd, text.data(), text.size(), MSG_NOSIGNAL);
    if (written <= 0) fail("send: " + std::string(std::strerror(errno)));
    text.remove_prefix(static_cast<std::size_t>(written));
  }
}

// Reads until `buffer` holds one whole answer; a blocking socket.
http_answer read_answer(int fd, std::string& buffer) {
  char chunk[16384];
  for (;;) {
    if (auto answer = take_answer(buffer)) return *answer;
    const ssize_t got = ::recv(fd, chunk, sizeof chunk, 0);
    if (got <= 0) fail("the service closed a connection");
    buffer.append(chunk, static_cast<std::size_t>(got));
  }
}

// One keep-alive connection used by one thread.
class connection {
 public:
  explicit connection(std::uint16_t port) : fd_(connect_to(port)) {
    if (fd_ < 0) fail("cannot connect");
  }
  ~connection() { ::close(fd_); }
  connection(const connection&) = delete;
  connection& operator=(const connection&) = delete;

  http_answer exchange(const std::string& request) {
    write_all(fd_, request);
    return read_answer(fd_, buffer_);
  }

 private:
  int fd_;
  std::string buffer_;
};

std::vector<std::string> tokens(int accounts) {
  std::vector<std::string> made;
  for (int account = 0; account < accounts; ++account)
    made.push_back(api::sign_token(first_account + account, issuer, key));
  return made;
}

void wait_until_serving(const load::load_service& running, const std::string& token) {
  const auto deadline = clock_type::now() + start_deadline;
  while (clock_type::now() < deadline) {
    try {
      connection probe(running.port());
      if (probe.exchange(http_request("GET", "/v1/ping", token)).status == 204) return;
    } catch (const std::exception&) {}
    std::this_thread::sleep_for(50ms);
  }
  fail("the service did not start");
}

// ---- The three loads ---------------------------------------------------------

void inflight(const options& chosen, const load::load_service& running) {
  const auto signed_tokens = tokens(chosen.accounts);
  const int count = chosen.orders;
  std::vector<int> fds(count, -1);
  std::vector<std::string> buffers(count);
  const int poller = ::epoll_create1(EPOLL_CLOEXEC);
  for (int index = 0; index < count; ++index) {
    fds[index] = connect_to(running.port());
    if (fds[index] < 0) fail("connection " + std::to_string(index) + ": " + std::strerror(errno));
    epoll_event event{};
    event.events = EPOLLIN;
    event.data.u32 = static_cast<std::uint32_t>(index);
    ::epoll_ctl(poller, EPOLL_CTL_ADD, fds[index], &event);
  }
  // Reads one answer on every connection; the statuses seen, by count.
  const auto read_all = [&](std::map<int, int>& statuses) {
    int left = count;
    std::vector<epoll_event> ready(512);
    char chunk[4096];
    const auto deadline = clock_type::now() + answer_deadline;
    while (left > 0 && clock_type::now() < deadline) {
      const int got = ::epoll_wait(poller, ready.data(), static_cast<int>(ready.size()), 1000);
      for (int at = 0; at < got; ++at) {
        const auto index = ready[at].data.u32;
        const ssize_t read = ::recv(fds[index], chunk, sizeof chunk, 0);
        if (read <= 0) fail("the service closed connection " + std::to_string(index));
        buffers[index].append(chunk, static_cast<std::size_t>(read));
        if (auto answer = take_answer(buffers[index])) {
          ++statuses[answer->status];
          --left;
        }
      }
    }
    if (left > 0) fail(std::to_string(left) + " answers did not come");
  };

  std::map<int, int> greeted;
  for (int index = 0; index < count; ++index) {
    write_all(fds[index], http_request("GET", "/v1/ping", signed_tokens[index % chosen.accounts]));
  }
  read_all(greeted);
  std::this_thread::sleep_for(500ms);
  const process_sample before = load::sample_process(running.pid());

  std::vector<std::string> held;
  if (chosen.kind == "modify") {
    connection opener(running.port());
    for (const auto& token : signed_tokens) {
      const http_answer opened = opener.exchange(http_request("POST", "/v1/orders/market", token, market_order(true)));
      if (opened.status != 200) fail("cannot open a position: " + opened.body);
      held.push_back(std::to_string(nlohmann::json::parse(opened.body).at("order_id").get<std::uint64_t>()));
    }
  }
  std::vector<std::string> orders;
  for (int index = 0; index < count; ++index) {
    const int account = index % chosen.accounts;
    orders.push_back(
        chosen.kind == "modify"
            ? http_request("PATCH", "/v1/positions/" + held[account] + "/parameters", signed_tokens[account],
                           R"({"stopLoss":1.0,"takeProfit":0})")
            : http_request("POST", "/v1/orders/market", signed_tokens[account], market_order(index % 2 == 0)));
  }
  std::atomic<bool> sampling{true};
  process_sample peak = before;
  std::thread sampler([&] {
    while (sampling) {
      const process_sample now = load::sample_process(running.pid());
      peak.threads = std::max(peak.threads, now.threads);
      peak.rss_kib = std::max(peak.rss_kib, now.rss_kib);
      std::this_thread::sleep_for(10ms);
    }
  });
  const auto started = clock_type::now();
  for (int index = 0; index < count; ++index) write_all(fds[index], orders[index]);
  const auto written = clock_type::now();
  std::map<int, int> statuses;
  read_all(statuses);
  const auto finished = clock_type::now();
  sampling = false;
  sampler.join();
  const process_sample after = load::sample_process(running.pid());
  for (const int fd : fds) ::close(fd);
  ::close(poller);

  std::printf("inflight: %d %s over %d accounts, dealing %d ms, %d I/O threads\n", count,
              chosen.kind == "modify" ? "position changes" : "market orders", chosen.accounts, chosen.delay_ms,
              chosen.threads);
  std::printf("  all written in %.1f ms; last answer after %.1f ms\n", milliseconds(written - started),
              milliseconds(finished - started));
  for (const auto& [status, seen] : statuses) std::printf("  status %d: %d\n", status, seen);
  std::printf("  service threads: %ld before, %ld at most while in flight, %ld after\n", before.threads, peak.threads,
              after.threads);
  std::printf("  service RSS: %ld KiB before (%d idle connections), %ld KiB at most, %ld KiB after\n", before.rss_kib,
              count, peak.rss_kib, after.rss_kib);
  std::printf("  memory per waiting trade: %.2f KiB\n",
              static_cast<double>(peak.rss_kib - before.rss_kib) / static_cast<double>(count));
}

// A service the sequential load trades on, and the round trips it took.
struct trading_target {
  trading_target(std::string label, std::uint16_t port) : name(std::move(label)), client(port) {}

  std::string name;
  connection client;
  std::vector<double> orders;
  int refused = 0;
};

double timed(connection& client, const std::string& request, http_answer& answer) {
  const auto started = clock_type::now();
  answer = client.exchange(request);
  return milliseconds(clock_type::now() - started);
}

// Opens a position and closes it again, timing each; with `key` (a new one
// for every pair), each order carries a key of its own.
void open_and_close(trading_target& target, const std::string& token, const std::string& key) {
  http_answer answer;
  const std::string open_key = key.empty() ? key : key + "-open";
  target.orders.push_back(
      timed(target.client, http_request("POST", "/v1/orders/market", token, market_order(true), open_key), answer));
  if (answer.status != 200) {
    ++target.refused;
    return;
  }
  const auto ticket = nlohmann::json::parse(answer.body).at("order_id").get<std::uint64_t>();
  const std::string close_key = key.empty() ? key : key + "-close";
  target.orders.push_back(timed(
      target.client, http_request("DELETE", "/v1/positions/" + std::to_string(ticket), token, {}, close_key), answer));
  if (answer.status != 200) ++target.refused;
}

void sequential(const options& chosen, std::deque<trading_target>& targets) {
  const std::string token = tokens(1).front();
  const std::string ping = http_request("GET", "/v1/ping", token);
  http_answer answer;
  for (int warm = 0; warm < 200; ++warm) {
    for (auto& target : targets) timed(target.client, ping, answer);
  }
  std::vector<double> pings;
  for (int count = 0; count < chosen.orders; ++count) pings.push_back(timed(targets.front().client, ping, answer));

  for (int pair = 0; pair < chosen.orders / 2; ++pair) {
    for (auto& target : targets) open_and_close(target, token, chosen.keyed ? "load-" + std::to_string(pair) : "");
  }
  const double ping_p50 = quantile(pings, 0.5);
  std::printf("sequential: one keep-alive connection%s, dealing %d ms, %d I/O threads%s\n",
              chosen.keyed ? " per service" : "", chosen.delay_ms, chosen.threads,
              chosen.keyed ? ", every order with a new Idempotency-Key" : "");
  std::printf("  ping: p50 %.3f ms, p99 %.3f ms (%zu)\n", ping_p50, quantile(pings, 0.99), pings.size());
  for (auto& target : targets) {
    const std::string label = target.name.empty() ? "" : target.name + " ";
    const double order_p50 = quantile(target.orders, 0.5);
    std::printf("  %smarket orders (open, close, ...): p50 %.3f ms, p99 %.3f ms, max %.3f ms (%zu, %d refused)\n",
                label.c_str(), order_p50, quantile(target.orders, 0.99), quantile(target.orders, 1.0),
                target.orders.size(), target.refused);
    std::printf("  %sp50 above dealing delay + ping p50: %.3f ms\n", label.c_str(),
                order_p50 - chosen.delay_ms - ping_p50);
  }
  for (std::size_t other = 1; other < targets.size(); ++other) {
    const auto& first = targets.front();
    const auto& next = targets[other];
    const auto ratio = [&](double q) { return quantile(next.orders, q) / quantile(first.orders, q); };
    std::printf("  %s - %s: p50 %+.3f ms; %s / %s: p50 %.2f, p99 %.2f\n", next.name.c_str(), first.name.c_str(),
                quantile(next.orders, 0.5) - quantile(first.orders, 0.5), next.name.c_str(), first.name.c_str(),
                ratio(0.5), ratio(0.99));
  }
}

void mix(const options& chosen, const load::load_service& running) {
  const auto signed_tokens = tokens(chosen.accounts);
  const int seconds = chosen.seconds;
  std::vector<std::atomic<int>> done_per_second(seconds);
  std::atomic<int> refused{0};
  std::atomic<bool> failed{false};
  const auto started = clock_type::now();
  const auto deadline = started + std::chrono::seconds(seconds);
  std::vector<std::thread> traders;
  for (int index = 0; index < chosen.connections; ++index) {
    traders.emplace_back([&, index] {
      try {
        const std::string& token = signed_tokens[index % chosen.accounts];
        connection client(running.port());
        std::deque<std::uint64_t> held;
        bool buy = index % 2 == 0;
        while (clock_type::now() < deadline) {
          const bool opening = held.size() < 4;
          const http_answer answer =
              opening ? client.exchange(http_request("POST", "/v1/orders/market", token, market_order(buy = !buy)))
                      : client.exchange(http_request("DELETE", "/v1/positions/" + std::to_string(held.front()), token));
          const auto second = std::chrono::duration_cast<std::chrono::seconds>(clock_type::now() - started).count();
          if (answer.status != 200) {
            ++refused;
            if (!opening) held.pop_front();
            continue;
          }
          if (second < seconds) ++done_per_second[second];
          if (opening) {
            held.push_back(nlohmann::json::parse(answer.body).at("order_id").get<std::uint64_t>());
          } else {
            held.pop_front();
          }
        }
      } catch (const std::exception& error) {
        std::fprintf(stderr, "trader %d: %s\n", index, error.what());
        failed = true;
      }
    });
  }
  for (auto& trader : traders) trader.join();
  const auto rate = [&](int from, int to) {
    int total = 0;
    for (int second = from; second < to; ++second) total += done_per_second[second];
    return static_cast<double>(total) / (to - from);
  };
  const int window = std::min(10, seconds / 2);
  int total = 0;
  for (const auto& count : done_per_second) total += count;
  std::printf("mix: %d connections over %d accounts, %d s, dealing %d ms, %d I/O threads\n", chosen.connections,
              chosen.accounts, seconds, chosen.delay_ms, chosen.threads);
  std::printf("  orders done: %d (%.0f/s); refused: %d%s\n", total, static_cast<double>(total) / seconds,
              refused.load(), failed ? "; some traders failed" : "");
  std::printf("  first %d s: %.0f orders/s; last %d s: %.0f orders/s (%.0f %%)\n", window, rate(0, window), window,
              rate(seconds - window, seconds),
              100.0 * rate(seconds - window, seconds) / std::max(1.0, rate(0, window)));
}

}  // namespace

int main(int argc, char** argv) {
  return load::run_program("korvex_trade_load", [&] {
    const options chosen = parse(argc, argv);
    if (chosen.mode != "inflight" && chosen.mode != "sequential" && chosen.mode != "mix") fail("unknown mode");
    const load::load_service running(chosen.service, "korvex-trade-load", world(chosen), settings(chosen));
    wait_until_serving(running, tokens(1).front());
    if (chosen.mode == "inflight") inflight(chosen, running);
    if (chosen.mode == "mix") mix(chosen, running);
    if (chosen.mode != "sequential") return;
    std::deque<trading_target> targets;
    targets.emplace_back(chosen.keyed ? "memory" : "", running.port());
    if (!chosen.keyed) return sequential(chosen, targets);
    // The same service beside it, its keys in a Redis of its own; and a third
    // whose Redis has a replica, so that every claim and settle also waits
    // for the replica to have it.
    const load::redis_service redis;
    const load::redis_service waited;
    const load::redis_service replica(waited.port());
    const auto beside_with = [&](const char* name, const load::redis_service& keys) {
      auto with_redis = settings(chosen);
      with_redis.push_back("KORVEX_REDIS_URL=" + keys.url());
      return std::make_unique<load::load_service>(chosen.service, name, world(chosen), with_redis);
    };
    const auto beside = beside_with("korvex-trade-load-redis", redis);
    const auto beside_waiting = beside_with("korvex-trade-load-redis-wait", waited);
    wait_until_serving(*beside, tokens(1).front());
    wait_until_serving(*beside_waiting, tokens(1).front());
    targets.emplace_back("redis", beside->port());
    targets.emplace_back("redis+replica", beside_waiting->port());
    sequential(chosen, targets);
  });
}
