// The audit file of the real service: a scripted session's every trading
// request is found in it with its outcome (a trade done, two refused for
// their inputs, refused tokens, a time-out) and
// no read is; a disk that is full costs lines, counted, but no trade; a
// SIGHUP after a rename sends the lines to a new file at the same path.

#include "http/sign_token.h"
#include "mt5/dealer_requests.h"
#include "support/loopback_port.h"
#include "support/wait_until.h"
#include "trading_service.h"

#include <sys/mount.h>
#include <unistd.h>

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <csignal>
#include <filesystem>
#include <fstream>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

namespace korvex {
namespace {

using nlohmann::json;
using test::header_list;
using test::http_reply;

constexpr std::uint64_t trader = 10003;
const std::string market_buy = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";

// A folder of the test's own, gone with it.
class scratch_folder {
 public:
  scratch_folder()
      : path_(std::filesystem::temp_directory_path() /
              ("korvex-audit-" + std::to_string(::getpid()) + "-" + std::to_string(++count_))) {
    std::filesystem::create_directories(path_);
  }
  ~scratch_folder() {
    std::error_code ignored;
    std::filesystem::remove_all(path_, ignored);
  }
  const std::filesystem::path& path() const { return path_; }

 private:
  static inline int count_ = 0;
  std::filesystem::path path_;
};

// Every line of the file, each parsed; a line that is not JSON fails the
// test, as it would stop any reader of the file.
std::vector<json> audit_lines(const std::filesystem::path& file) {
  std::vector<json> lines;
  std::ifstream in(file);
  for (std::string line; std::getline(in, line);) {
    lines.push_back(json::parse(line, nullptr, false));
    EXPECT_FALSE(lines.back().is_discarded()) << line;
  }
  return lines;
}

std::vector<json> wait_for_lines(const std::filesystem::path& file, std::size_t count) {
  std::vector<json> lines;
  test::wait_until([&] { return (lines = audit_lines(file)).size() >= count; });
  return lines;
}

std::string token(std::uint64_t login, const api::token_extras& extras = {}) {
  return "Bearer " + api::sign_token(login, "korvex-test", "korvex-test-key", std::nullopt, extras);
}

api::token_extras named(std::string kid, std::string jti) {
  api::token_extras extras;
  extras.kid = std::move(kid);
  extras.jti = std::move(jti);
  return extras;
}

api::token_extras read_only() {
  api::token_extras extras;
  extras.scope = "read";
  return extras;
}

http_reply send(const test::trading_service& service, std::string_view method, std::string_view target,
                const std::string& authorization, const std::string& body, header_list extra = {}) {
  extra.push_back({"Authorization", authorization});
  extra.push_back({"Content-Type", "application/json"});
  return test::http_request("127.0.0.1", service.port(), method, target, extra, body);
}

TEST(service_audit, every_trading_request_of_a_session_is_in_the_file_with_its_outcome) {
  const scratch_folder folder;
  const auto file = folder.path() / "audit.log";
  // Trades time out after half a second.
  test::trading_service service(
      test::environment_map{{"KORVEX_AUDIT_FILE", file.string()}, {"KORVEX_MT5_REQUEST_TIMEOUT", "500"}});

  struct step {
    const char* what;
    std::string method;
    std::string target;
    std::string authorization;
    std::string body;
    header_list extra;
    // What the line must say.
    unsigned status;
    std::optional<std::uint64_t> login;
    bool sent;
  };
  const std::string named_token = token(trader, named("key-2026", "token-7"));
  const std::vector<step> session = {
      {"a keyed market buy, done", "POST", "/v1/orders/market", named_token, market_buy,
       header_list{{"Idempotency-Key", "buy-1"}}, 200, trader, true},
      {"a limit order refused for its inputs",
       "POST",
       "/v1/orders/limit",
       token(trader),
       R"({"symbol": "EURUSD", "volume": 0.01, "type": "hold", "price": 1.0, "stopLoss": 0, "takeProfit": 0})",
       {},
       400,
       trader,
       false},
      {"a cancel of an order the account does not have",
       "DELETE",
       "/v1/orders/999999",
       token(trader),
       "",
       {},
       400,
       trader,
       false},
      {"a token that does not verify",
       "POST",
       "/v1/orders/market",
       "Bearer not.a.token",
       market_buy,
       {},
       403,
       std::nullopt,
       false},
      {"a read-only token",
       "PATCH",
       "/v1/positions/1/parameters",
       token(trader, read_only()),
       R"({"stopLoss": 0, "takeProfit": 0})",
       {},
       403,
       trader,
       false},
      {"a read, which leaves no line", "GET", "/v1/positions", token(trader), "", {}, 200, trader, false},
      {"a market buy that times out", "POST", "/v1/orders/market", token(trader), market_buy, {}, 400, trader, true},
  };
  std::vector<http_reply> replies;
  for (const step& s : session) {
    // The trade server answers the last trade five seconds late.
    if (&s == &session.back()) service.control().must({{"cmd", "delay"}, {"count", 1}, {"ms", 5000}});
    replies.push_back(send(service, s.method, s.target, s.authorization, s.body, s.extra));
    EXPECT_EQ(replies.back().status, s.status) << s.what << ": " << replies.back().body;
  }

  const std::vector<json> lines = wait_for_lines(file, session.size() - 1);
  ASSERT_EQ(lines.size(), session.size() - 1);
  std::size_t line = 0;
  for (std::size_t i = 0; i < session.size(); ++i) {
    const step& s = session[i];
    if (s.method == "GET") continue;
    SCOPED_TRACE(s.what);
    const json& audit = lines[line++];
    EXPECT_EQ(audit.at("method"), s.method);
    EXPECT_EQ(audit.at("path"), s.target);
    EXPECT_EQ(audit.at("body"), s.body);
    EXPECT_EQ(audit.at("status"), s.status);
    EXPECT_EQ(audit.at("sent"), s.sent);
    EXPECT_EQ(audit.at("address"), "127.0.0.1");
    EXPECT_EQ(audit.at("gateway").get<std::string>().ends_with(":" + std::to_string(service.port())), true);
    EXPECT_GE(audit.at("duration_ms").get<double>(), 0.0);
    EXPECT_EQ(audit.at("time").get<std::string>().size(), std::string("2026-01-31T09:15:02.125Z").size());
    if (s.login) {
      EXPECT_EQ(audit.at("login"), *s.login);
    } else {
      EXPECT_TRUE(audit.at("login").is_null());
    }
    // Refused before the trade server heard of it: the answer's own code.
    const json reply_body = json::parse(replies[i].body, nullptr, false);
    if (!s.sent && reply_body.is_object()) {
      EXPECT_EQ(audit.at("code"), reply_body.at("code"));
    }
    if (s.status == 403) {
      EXPECT_TRUE(audit.at("code").is_null());
    }
  }

  const json& done = lines[0];
  EXPECT_TRUE(is_success_code(done.at("code").get<MTAPIRES>())) << done;
  EXPECT_EQ(done.at("ticket"), json::parse(replies[0].body).at("order_id"));
  EXPECT_EQ(done.at("idempotency_key"), "buy-1");
  EXPECT_EQ(done.at("jti"), "token-7");
  EXPECT_EQ(done.at("kid"), "key-2026");
  EXPECT_TRUE(lines[1].at("idempotency_key").is_null());
  EXPECT_TRUE(lines[1].at("jti").is_null());
  // Sent, and given up waiting for: the time-out's own code.
  EXPECT_EQ(lines.back().at("code"), 10012);
}

// A tmpfs of its own, unmounted on every way out.
class small_disk {
 public:
  explicit small_disk(const std::filesystem::path& at) : at_(at) {
    std::filesystem::create_directories(at_);
    if (::mount("tmpfs", at_.c_str(), "tmpfs", 0, "size=256k") != 0)
      throw std::runtime_error("cannot mount a tmpfs (root needed)");
  }
  ~small_disk() { ::umount2(at_.c_str(), MNT_DETACH); }
  // Fills every free byte.
  void fill() const {
    std::ofstream filler(at_ / "filler", std::ios::binary);
    const std::string block(4096, 'x');
    for (int written = 0; written < 1024 && filler.write(block.data(), block.size()); ++written) filler.flush();
  }
  void grow() const { ASSERT_EQ(::mount("tmpfs", at_.c_str(), "tmpfs", MS_REMOUNT, "size=8m"), 0); }

 private:
  std::filesystem::path at_;
};

// The figure `name` of the metrics listener at `port`.
std::uint64_t metric(std::uint16_t port, const std::string& name) {
  const http_reply reply = test::http_request("127.0.0.1", port, "GET", "/metrics");
  const auto at = reply.body.find("\n" + name + " ");
  if (at == std::string::npos) throw std::runtime_error(name + " not in /metrics");
  return std::stoull(reply.body.substr(at + name.size() + 2));
}

TEST(service_audit, a_full_disk_loses_lines_counted_while_trading_goes_on) {
  const scratch_folder folder;
  const small_disk disk(folder.path() / "disk");
  const auto file = folder.path() / "disk" / "audit.log";
  const std::uint16_t metrics_port = test::free_loopback_port();
  test::trading_service service(test::environment_map{
      {"KORVEX_AUDIT_FILE", file.string()}, {"KORVEX_METRICS_ADDR", "127.0.0.1:" + std::to_string(metrics_port)}});
  disk.fill();

  for (int trade = 0; trade < 3; ++trade)
    EXPECT_EQ(service.call("POST", "/v1/orders/market", trader, market_buy).status, 200u);
  EXPECT_TRUE(test::wait_until([&] { return metric(metrics_port, "korvex_audit_lines_lost_total") >= 3; }));
  EXPECT_EQ(metric(metrics_port, "korvex_audit_lines_written_total"), 0u);

  // With room again the next line is written, whole, and alone: nothing of
  // the failed writes was left behind.
  disk.grow();
  EXPECT_EQ(service.call("POST", "/v1/orders/market", trader, market_buy).status, 200u);
  EXPECT_TRUE(test::wait_until([&] { return metric(metrics_port, "korvex_audit_lines_written_total") == 1; }));
  const std::vector<json> lines = audit_lines(file);
  ASSERT_EQ(lines.size(), 1u);
  EXPECT_EQ(lines[0].at("status"), 200);
}

TEST(service_audit, a_hangup_after_a_rename_starts_a_new_file_at_the_path) {
  const scratch_folder folder;
  const auto file = folder.path() / "audit.log";
  const auto rotated = folder.path() / "audit.log.1";
  test::trading_service service(test::environment_map{{"KORVEX_AUDIT_FILE", file.string()}});
  const auto trade = [&] { EXPECT_EQ(service.call("POST", "/v1/orders/market", trader, market_buy).status, 200u); };

  trade();
  ASSERT_EQ(wait_for_lines(file, 1).size(), 1u);
  std::filesystem::rename(file, rotated);
  // Until the signal, lines follow the open file.
  trade();
  EXPECT_EQ(wait_for_lines(rotated, 2).size(), 2u);
  // The writer opens the path at once, before any line comes.
  service.service().send_signal(SIGHUP);
  ASSERT_TRUE(test::wait_until([&] { return std::filesystem::exists(file); }));
  trade();
  EXPECT_EQ(wait_for_lines(file, 1).size(), 1u);
  EXPECT_EQ(audit_lines(rotated).size(), 2u);
}

}  // namespace
}  // namespace korvex
