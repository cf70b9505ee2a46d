// Hostile clients against the real service over loopback: each attack runs
// for a few seconds while the service's resident memory is sampled from
// /proc and /v1/ping is asked again and again. The bounds are stated per
// attacking connection beyond the service's configured limits (see
// docs/reliability.md for the figures measured). The rate limits are off:
// every attack comes from one address, and the bounds under test are the
// ones a flood from many addresses would meet.

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <netinet/in.h>
#include <stdlib.h>
#include <sys/socket.h>
#include <sys/time.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdint>
#include <filesystem>
#include <fstream>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "http/sign_token.h"
#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/service_environment.h"
#include "support/wait_until.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;

constexpr std::uint64_t kib = 1024;
constexpr std::uint64_t mib = 1024 * kib;

// Under AddressSanitizer the service keeps freed memory in quarantine and
// pads every allocation, so its resident size says nothing about our bounds:
// there the attacks still run and every ping must still be answered, but
// memory is not held against the bounds.
#ifdef __SANITIZE_ADDRESS__
constexpr bool memory_bounds_hold = false;
#else
constexpr bool memory_bounds_hold = true;
#endif

// Resident memory of a process, from its status file.
std::uint64_t resident_bytes(pid_t pid) {
  std::ifstream status("/proc/" + std::to_string(pid) + "/status");
  std::string line;
  while (std::getline(status, line)) {
    if (line.rfind("VmRSS:", 0) == 0) {
      return std::stoull(line.substr(6)) * kib;
    }
  }
  return 0;
}

// User and system CPU time of a process, in clock ticks.
std::uint64_t cpu_ticks(pid_t pid) {
  std::ifstream stat("/proc/" + std::to_string(pid) + "/stat");
  std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
  std::istringstream fields(text.substr(text.rfind(')') + 2));
  std::string field;
  std::uint64_t ticks = 0;
  // After the name: state is field 3; utime and stime are fields 14 and 15.
  for (int index = 3; index <= 15 && fields >> field; ++index) {
    if (index >= 14) ticks += std::stoull(field);
  }
  return ticks;
}

// A blocking loopback socket whose sends and receives give up after a
// while, so that no attacker can hang the test.
class raw_socket {
 public:
  explicit raw_socket(std::uint16_t port) : fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    timeval limit{2, 0};
    ::setsockopt(fd_, SOL_SOCKET, SO_SNDTIMEO, &limit, sizeof limit);
    ::setsockopt(fd_, SOL_SOCKET, SO_RCVTIMEO, &limit, sizeof limit);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    connected_ = ::connect(fd_, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
  }
  ~raw_socket() { ::close(fd_); }
  raw_socket(const raw_socket&) = delete;
  raw_socket& operator=(const raw_socket&) = delete;

  bool connected() const { return connected_; }

  bool send_all(std::string_view bytes) {
    while (!bytes.empty()) {
      const auto sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (sent <= 0) return false;
      bytes.remove_prefix(static_cast<std::size_t>(sent));
    }
    return true;
  }

  // Reads until the end of an HTTP head; empty when none comes.
  std::string read_head() {
    std::string head;
    char c = 0;
    while (head.size() < 16 * kib && ::recv(fd_, &c, 1, 0) == 1) {
      head.push_back(c);
      if (head.size() >= 4 && head.compare(head.size() - 4, 4, "\r\n\r\n") == 0) return head;
    }
    return {};
  }

 private:
  int fd_;
  bool connected_ = false;
};

// One masked client frame (the mask key is zero, so the payload goes as it
// is).
std::string client_frame(bool fin, std::uint8_t opcode, std::string_view payload) {
  std::string frame;
  frame.push_back(static_cast<char>((fin ? 0x80 : 0) | opcode));
  const std::uint64_t size = payload.size();
  if (size < 126) {
    frame.push_back(static_cast<char>(0x80 | size));
  } else if (size <= 0xFFFF) {
    frame.push_back(static_cast<char>(0x80 | 126));
    frame.push_back(static_cast<char>(size >> 8));
    frame.push_back(static_cast<char>(size & 0xFF));
  } else {
    frame.push_back(static_cast<char>(0x80 | 127));
    for (int shift = 56; shift >= 0; shift -= 8) frame.push_back(static_cast<char>((size >> shift) & 0xFF));
  }
  frame.append(4, '\0');
  frame.append(payload);
  return frame;
}

// A WebSocket upgrade of /v1/ws carrying `body`; the socket once the
// service has answered 101, null otherwise.
std::unique_ptr<raw_socket> open_websocket(std::uint16_t port, const std::string& body = {}) {
  auto socket = std::make_unique<raw_socket>(port);
  const std::string upgrade =
      "GET /v1/ws HTTP/1.1\r\nHost: x\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
      "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n"
      "Content-Length: " +
      std::to_string(body.size()) + "\r\n\r\n";
  if (!socket->send_all(upgrade) || !socket->send_all(body)) return nullptr;
  if (socket->read_head().rfind("HTTP/1.1 101", 0) != 0) return nullptr;
  return socket;
}

// A text message of 1 MB that never ends: 20 fragments of 50 kB, the last
// of them not final either.
std::string unfinished_message() {
  const std::string piece(50 * 1000, 'm');
  std::string frames;
  for (int i = 0; i < 20; ++i) frames += client_frame(false, i == 0 ? 1 : 0, piece);
  return frames;
}

// The registration message of login 10001, as one final text frame.
std::string registration(std::optional<std::chrono::seconds> token_lifetime = std::nullopt) {
  const std::string token = api::sign_token(10001, "korvex-test", "korvex-test-key", token_lifetime);
  return client_frame(true, 1, R"({"token":")" + token + R"(","symbols":["EURUSD"]})");
}

// The service as a child process, serving plain HTTP on a loopback port.
class service {
 public:
  // With a descriptor limit, the service runs under a shell that lowers
  // both the soft and the hard limit first, so it cannot raise them.
  explicit service(std::optional<int> descriptor_limit = std::nullopt) : port_(test::free_loopback_port()) {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-abuse-XXXXXX").string();
    if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
    folder_ = pattern;
    auto environment = test::good_start_environment(port_, folder_ / "data");
    for (const char* rate : {"KORVEX_RATE_TRADES_PER_SEC", "KORVEX_RATE_READS_PER_SEC", "KORVEX_RATE_ADDRESS_PER_SEC"})
      environment[rate] = "0";
    const auto program = test::built_program("korvex");
    if (descriptor_limit) {
      process_.emplace(
          "/bin/sh",
          std::vector<std::string>{"-c", "ulimit -n " + std::to_string(*descriptor_limit) + " && exec \"$0\"",
                                   program.string()},
          environment);
    } else {
      process_.emplace(program, std::vector<std::string>{}, environment);
    }
    if (!process_->wait_for_output("/v1/ws", 60s)) throw std::runtime_error("the service did not start");
    if (!test::wait_until([&] { return try_ping() == 204; }, 60s)) {
      throw std::runtime_error("the service does not answer");
    }
  }
  ~service() {
    process_.reset();
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  std::uint16_t port() const { return port_; }
  pid_t pid() const { return process_->pid(); }
  std::uint64_t rss() const { return resident_bytes(pid()); }
  std::string output() const { return process_->output(); }

  static test::header_list authorised() {
    return {{"Authorization", "Bearer " + api::sign_token(10001, "korvex-test", "korvex-test-key")}};
  }

  // A ping on a connection of its own: its status, or 0 when it failed.
  unsigned try_ping() const {
    try {
      return test::http_request("127.0.0.1", port_, "GET", "/v1/ping", authorised(), {}, {false, 10s}).status;
    } catch (const std::exception&) {
      return 0;
    }
  }

 private:
  std::uint16_t port_;
  std::filesystem::path folder_;
  std::optional<test::process> process_;
};

std::size_t count_lines(const std::string& text, const std::string& needle) {
  std::size_t count = 0;
  for (auto at = text.find(needle); at != std::string::npos; at = text.find(needle, at + 1)) ++count;
  return count;
}

// What one attack showed: the service's resident memory before and at its
// highest while the attack ran, and the pings answered meanwhile.
struct attack_result {
  std::uint64_t before = 0;
  std::uint64_t peak = 0;
  int pings = 0;
  int pings_answered = 0;
};

// Runs `attacker` on `count` threads until `duration` has passed (each
// attacker gets the stop flag), sampling memory and pinging meanwhile.
attack_result run_attack(const service& target, int count, std::chrono::milliseconds duration,
                         const std::function<void(const std::atomic<bool>&)>& attacker) {
  attack_result result;
  result.before = target.rss();
  result.peak = result.before;
  std::atomic<bool> stop{false};
  std::vector<std::thread> attackers;
  for (int i = 0; i < count; ++i) attackers.emplace_back([&] { attacker(stop); });
  const auto end = std::chrono::steady_clock::now() + duration;
  while (std::chrono::steady_clock::now() < end) {
    ++result.pings;
    result.pings_answered += target.try_ping() == 204;
    for (int i = 0; i < 4; ++i) {
      result.peak = std::max(result.peak, target.rss());
      std::this_thread::sleep_for(50ms);
    }
  }
  stop = true;
  for (auto& thread : attackers) thread.join();
  result.peak = std::max(result.peak, target.rss());
  return result;
}

void record(const char* attack, const attack_result& result) {
  std::printf("[ figures  ] %s: RSS %.1f MiB before, %.1f MiB at most, %d of %d pings answered\n", attack,
              static_cast<double>(result.before) / mib, static_cast<double>(result.peak) / mib, result.pings_answered,
              result.pings);
}

// A chunk-size line, or a trailer section, that never ends: each of 8
// attackers sends endless bytes, and again on a new connection whenever
// the service has cut it off. The service holds at most a header's bound
// of them per connection (80 KiB); the bound below leaves 2 MiB per
// attacker for allocator and thread slack.
TEST(abuse, framing_that_never_ends_is_cut_off_at_a_bound) {
  const std::string head = "POST /v1/ping HTTP/1.1\r\nHost: x\r\nTransfer-Encoding: chunked\r\n\r\n";
  const struct {
    const char* name;
    std::string start;
  } attacks[] = {
      {"endless chunk-size line", head + "1;"},
      {"endless trailer", head + "1\r\na\r\n0\r\nX-T: "},
  };
  service target;
  for (const auto& attack : attacks) {
    SCOPED_TRACE(attack.name);
    const std::size_t lines_before = target.output().size();
    constexpr int attackers = 8;
    const std::string endless(64 * kib, 'a');
    const auto result = run_attack(target, attackers, 3s, [&](const std::atomic<bool>& stop) {
      // At most 64 MiB per attacker, whatever happens.
      for (int sent = 0; !stop && sent < 1024;) {
        raw_socket socket(target.port());
        if (!socket.connected() || !socket.send_all(attack.start)) continue;
        while (!stop && sent++ < 1024 && socket.send_all(endless)) {}
      }
    });
    record(attack.name, result);
    if (memory_bounds_hold) {
      EXPECT_LE(result.peak, result.before + attackers * 2 * mib);
    }
    EXPECT_GT(result.pings_answered, 0);
    EXPECT_EQ(result.pings_answered, result.pings);
    // Cut-off connections are not worth a line each.
    EXPECT_LE(target.output().size() - lines_before, 4 * kib) << target.output().substr(lines_before);
  }
}

// 50 WebSocket upgrades, each carrying a 1 MB body, each then registering
// and sending 1 MB of a fragmented message that never ends. The body is not
// kept; the unfinished message is held within the message limit of a
// registered connection (1 MiB). The bound leaves half a MiB per connection
// beyond that limit.
TEST(abuse, websocket_upgrades_with_bodies_and_unfinished_messages_hold_their_bounds) {
  service target;
  constexpr int connections = 50;
  const std::string body(1000 * 1000, 'b');
  const std::string message = registration() + unfinished_message();

  std::vector<std::unique_ptr<raw_socket>> sockets;
  std::atomic<int> holding{0};
  std::mutex sockets_mutex;
  const auto result = run_attack(target, 5, 5s, [&](const std::atomic<bool>& stop) {
    for (int i = 0; i < connections / 5 && !stop; ++i) {
      auto socket = open_websocket(target.port(), body);
      if (!socket || !socket->send_all(message)) continue;
      ++holding;
      std::lock_guard lock(sockets_mutex);
      sockets.push_back(std::move(socket));
    }
  });
  record("websocket upgrades with bodies and unfinished messages", result);
  EXPECT_EQ(holding, connections);
  if (memory_bounds_hold) {
    EXPECT_LE(result.peak, result.before + connections * (mib + mib / 2));
  }
  EXPECT_GT(result.pings_answered, 0);
  EXPECT_EQ(result.pings_answered, result.pings);

  sockets.clear();
  std::uint64_t after = 0;
  // The connections' memory goes back once they have closed.
  const bool released = test::wait_until(
      [&] {
        after = target.rss();
        return after <= result.before + 8 * mib;
      },
      10s);
  if (memory_bounds_hold) {
    EXPECT_TRUE(released) << after / mib << " MiB after closing";
  }
  std::printf("[ figures  ] after closing them all: RSS %.1f MiB\n", static_cast<double>(after) / mib);
  EXPECT_EQ(target.try_ping(), 204u);
}

// 150 WebSocket upgrades that never register, each sending 1 MB of an
// unfinished message. Until it registers a connection may send no more than
// a registration needs (64 KiB): each is closed with "quit" once its message
// goes beyond that, and what it sent is dropped. The bound is twice that
// per connection.
TEST(abuse, websocket_connections_that_never_register_hold_no_more_than_a_registration_needs) {
  service target;
  constexpr int connections = 150;
  const std::string message = unfinished_message();

  std::vector<std::unique_ptr<raw_socket>> sockets;
  std::atomic<int> sent{0};
  std::mutex sockets_mutex;
  const auto result = run_attack(target, 5, 5s, [&](const std::atomic<bool>& stop) {
    for (int i = 0; i < connections / 5 && !stop; ++i) {
      auto socket = open_websocket(target.port());
      if (!socket || !socket->send_all(message)) continue;
      ++sent;
      std::lock_guard lock(sockets_mutex);
      sockets.push_back(std::move(socket));
    }
  });
  record("websocket connections that never register", result);
  EXPECT_EQ(sent, connections);
  if (memory_bounds_hold) {
    EXPECT_LE(result.peak, result.before + connections * 128 * kib);
  }
  EXPECT_EQ(result.pings_answered, result.pings);
  EXPECT_NE(target.output().find("websocket input message error: message exceeds 65536 bytes"), std::string::npos)
      << target.output();
}

// 150 connections register with tokens that expire within seconds, and each
// sends 1 MB of an unfinished message, which a registered connection may.
// When the tokens expire the service closes them with "quit"; their clients
// never answer the close, yet the messages' memory goes back at once, not
// when the closing handshake ends.
TEST(abuse, a_websocket_connection_closed_by_the_service_lets_go_of_its_message_at_once) {
  service target;
  constexpr int connections = 150;
  constexpr auto token_lifetime = 6s;
  const std::string message = registration(token_lifetime) + unfinished_message();
  const auto expiry = std::chrono::steady_clock::now() + token_lifetime;

  std::vector<std::unique_ptr<raw_socket>> sockets;
  std::atomic<int> holding{0};
  std::mutex sockets_mutex;
  const auto result = run_attack(target, 5, 4s, [&](const std::atomic<bool>& stop) {
    for (int i = 0; i < connections / 5 && !stop; ++i) {
      auto socket = open_websocket(target.port());
      if (!socket || !socket->send_all(message)) continue;
      ++holding;
      std::lock_guard lock(sockets_mutex);
      sockets.push_back(std::move(socket));
    }
  });
  record("registered websocket connections with unfinished messages", result);
  ASSERT_EQ(holding, connections);
  ASSERT_LT(std::chrono::steady_clock::now(), expiry) << "the machine is too slow to hold them all before the expiry";
  if (memory_bounds_hold) {
    // They did hold their messages.
    EXPECT_GE(result.peak, result.before + connections * mib / 2);
  }

  // The expiry is whole seconds; the service looks for lapsed tokens every
  // second.
  std::this_thread::sleep_until(expiry + 1s);
  std::uint64_t after = 0;
  const bool released = test::wait_until(
      [&] {
        after = target.rss();
        return after <= result.before + 16 * mib;
      },
      10s);
  std::printf("[ figures  ] closed with \"quit\", sockets still open: RSS %.1f MiB\n",
              static_cast<double>(after) / mib);
  if (memory_bounds_hold) {
    EXPECT_TRUE(released) << after / mib << " MiB with the connections closing";
  }
  EXPECT_EQ(target.try_ping(), 204u);
}

// Descriptors run out: the service may open 128, and 200 clients connect
// and stay. Accepting backs off instead of spinning, says so about once a
// second, and serves again as soon as descriptors are free.
TEST(abuse, running_out_of_descriptors_pauses_accepting_without_spinning) {
  service target(128);
  test::http_client kept("127.0.0.1", target.port(), {false, 10s});
  ASSERT_EQ(kept.request("GET", "/v1/ping", service::authorised()).status, 204u);

  std::vector<std::unique_ptr<raw_socket>> held;
  for (int i = 0; i < 200; ++i) held.push_back(std::make_unique<raw_socket>(target.port()));
  ASSERT_TRUE(test::wait_until([&] { return target.output().find("accept failed") != std::string::npos; }, 20s))
      << target.output();

  const auto ticks_before = cpu_ticks(target.pid());
  const auto rss_before = target.rss();
  const auto started = std::chrono::steady_clock::now();
  int answered = 0;
  for (int i = 0; i < 10; ++i) {
    answered += kept.request("GET", "/v1/ping", service::authorised()).status == 204;
    std::this_thread::sleep_for(200ms);
  }
  const double seconds = std::chrono::duration<double>(std::chrono::steady_clock::now() - started).count();
  const double cpu =
      static_cast<double>(cpu_ticks(target.pid()) - ticks_before) / static_cast<double>(::sysconf(_SC_CLK_TCK));
  std::printf("[ figures  ] descriptors exhausted: %.2f s of CPU in %.1f s, RSS %.1f MiB, %zu accept lines\n", cpu,
              seconds, static_cast<double>(target.rss()) / mib, count_lines(target.output(), "accept failed"));
  EXPECT_EQ(answered, 10);
  // A spinning accept loop would burn most of a core.
  EXPECT_LT(cpu, seconds * 0.3);
  if (memory_bounds_hold) {
    EXPECT_LE(target.rss(), rss_before + 32 * mib);
  }
  EXPECT_LE(count_lines(target.output(), "accept failed"), 40u);

  held.clear();
  EXPECT_TRUE(test::wait_until([&] { return target.try_ping() == 204; }, 30s));
}

}  // namespace
}  // namespace korvex
