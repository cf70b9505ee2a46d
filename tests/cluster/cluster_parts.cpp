/*
 * Starts and stops the cluster's child processes and gives tests the HTTP and WebSocket helpers
 * that talk to them. Each part picks a free loopback port once, at construction, so start() after
 * kill() brings the process back on the same port and data folder. A gateway and nginx count as
 * started only once a request through them succeeds; answers() turns a refused or broken
 * connection into "not yet". Every request is signed with the same issuer and key. read_books and
 * expect_consistent turn an account's HTTP views into the balance check that the crash and
 * failover tests share.
 */
#include "cluster_parts.h"

#include "http/sign_token.h"
#include "support/loopback_port.h"
#include "support/service_environment.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <map>
#include <set>
#include <stdexcept>

namespace korvex::test {
namespace {

// The issuer and key sign every token made here: in call_headers, client_token and
// registered_stream.
const char* const issuer = "korvex-test";
const char* const key = "korvex-test-key";

// Deals of every time the gateway can be asked for, no page limit.
const char* const all_deals = "/v1/deals/history?from=0&to=4102444800000&offset=0&limit=0";

// A thrown exception, such as a connection refused while the process is still starting, reads as a
// wrong status, so a wait_until poll keeps trying instead of ending.
bool answers(const std::function<unsigned()>& status, unsigned wanted) {
  try {
    return status() == wanted;
  } catch (const std::exception&) {
    return false;
  }
}

}  // namespace

// mkdtemp replaces the trailing XXXXXX in place inside the string's own buffer. It creates the
// folder and fails with a null pointer, which is turned into an exception.
scratch_folder::scratch_folder() {
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-cluster-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  path_ = pattern;
}

// The error_code overload keeps the destructor from throwing when removal fails; the failure is
// dropped.
scratch_folder::~scratch_folder() {
  std::error_code ignored;
  std::filesystem::remove_all(path_, ignored);
}

// port_ is chosen here and not in start(), so a restart listens where the tests and a front
// already point.
trade_server::trade_server(std::filesystem::path data) : data_(std::move(data)), port_(free_loopback_port()) {
  std::filesystem::create_directories(data_);
  // Written on every construction, this replaces any world.json already in the folder.
  std::ofstream(data_ / "world.json") << R"({"execution_delay_ms": 1, "control": {"enabled": true}})";
  start();
}

void trade_server::start() {
  process_ = std::make_unique<process>(
      built_program("korvex_trade_server"),
      std::vector<std::string>{"--listen", "127.0.0.1:" + std::to_string(port_), "--data", data_.string()},
      inherited_environment());
  // The server counts as up only once "listening on" shows in its output. If it doesn't appear in
  // time, both captured streams go into the exception to explain why.
  if (!process_->wait_for_output("listening on", patience)) {
    throw std::runtime_error("the trade server did not start: " + process_->output() + process_->errors());
  }
}

void trade_server::stop() {
  process_->send_signal(SIGTERM);
  // EXPECT rather than ASSERT, so a bad exit status marks the test failed but lets it go on to its
  // checks.
  EXPECT_EQ(process_->wait_for_exit(patience), 0) << process_->errors();
}

void trade_server::kill() {
  process_->send_signal(SIGKILL);
  // The test expects the status the process helper reports for a death by SIGKILL, 128 plus the
  // signal number.
  EXPECT_EQ(process_->wait_for_exit(patience), 128 + SIGKILL);
}

gateway::gateway(std::filesystem::path data, std::optional<std::uint16_t> trade_port, environment_map settings)
    : data_(std::move(data)), trade_port_(trade_port), settings_(std::move(settings)), port_(free_loopback_port()) {
  std::filesystem::create_directories(data_);
  // remote.json is written with a trade port and world.json without. A folder reused for the other
  // mode keeps its earlier file as well.
  if (trade_port_) {
    std::ofstream(data_ / "remote.json")
        << R"({"reconnect_min_ms": 50, "reconnect_max_ms": 500, "call_timeout_ms": 5000})";
  } else {
    std::ofstream(data_ / "world.json") << R"({"execution_delay_ms": 1})";
  }
  start();
}

void gateway::start() {
  auto environment = good_start_environment(port_, data_);
  // The trade server's address is set only in remote mode. The embedded simulator needs none.
  if (trade_port_) environment["KORVEX_MT5_ADDR"] = "127.0.0.1:" + std::to_string(*trade_port_);
  environment["KORVEX_MT5_ENTITY_TROTTLING_TIME"] = "100";
  environment["KORVEX_MT5_TICK_TROTTLING_TIME"] = "100";
  // Every rate limit is set to 0 before settings_ is applied, so a test's own settings can still
  // restore one.
  for (const char* limit : {"KORVEX_RATE_TRADES_PER_SEC", "KORVEX_RATE_TRADES_BURST", "KORVEX_RATE_READS_PER_SEC",
                            "KORVEX_RATE_READS_BURST", "KORVEX_RATE_ADDRESS_PER_SEC", "KORVEX_RATE_ADDRESS_BURST"}) {
    environment[limit] = "0";
  }
  // Applied last, settings_ replace any key that the lines above or the good-start environment
  // set.
  for (const auto& [name, value] : settings_) environment[name] = value;
  process_ = std::make_unique<process>(built_program("korvex"), std::vector<std::string>{}, environment);
  // Serving once an account can be read: the trade server is connected.
  const bool serving = wait_until(
      [&] { return answers([&] { return call(port_, "GET", "/v1/account", 10001).status; }, 200); }, patience);
  // Both captured streams go into the exception so a failed start shows the gateway's own
  // messages.
  if (!serving) throw std::runtime_error("the gateway did not serve: " + process_->output() + process_->errors());
}

void gateway::kill() {
  process_->send_signal(SIGKILL);
  EXPECT_EQ(process_->wait_for_exit(patience), 128 + SIGKILL);
}

// A zero-timeout wait only polls: a value means the process has already exited.
bool gateway::running() { return !process_->wait_for_exit(std::chrono::milliseconds(0)).has_value(); }

// The gateways must already be serving: the constructor does not return until a ping gets 204
// through nginx.
front::front(const std::filesystem::path& folder, const std::vector<std::uint16_t>& gateway_ports)
    : port_(free_loopback_port()) {
  const auto root = folder / "nginx";
  std::filesystem::create_directories(root / "temp");
  std::string upstreams;
  // One upstream server line per gateway port, in the order given, so round robin visits them in
  // that order.
  for (const auto port : gateway_ports) upstreams += "    server 127.0.0.1:" + std::to_string(port) + ";\n";
  const std::string r = root.string();
  // Every path in the config lies under the nginx folder, so this instance writes nothing outside
  // the scratch folder. The map sends Connection "upgrade" only when the client asked for an
  // upgrade and an empty value otherwise, which the keepalive pool needs. proxy_next_upstream
  // retries a request on the next gateway when one refuses or times out.
  std::ofstream(root / "nginx.conf") << "daemon off;\nworker_processes 1;\npid " << r << "/nginx.pid;\n"
                                     << "error_log " << r << "/error.log warn;\n"
                                     << "events { worker_connections 256; }\n"
                                     << "http {\n  access_log off;\n"
                                     << "  client_body_temp_path " << r << "/temp/body;\n"
                                     << "  proxy_temp_path " << r << "/temp/proxy;\n"
                                     << "  fastcgi_temp_path " << r << "/temp/fastcgi;\n"
                                     << "  uwsgi_temp_path " << r << "/temp/uwsgi;\n"
                                     << "  scgi_temp_path " << r << "/temp/scgi;\n"
                                     << "  map $http_upgrade $connection_upgrade { default upgrade; '' ''; }\n"
                                     << "  upstream korvex {\n"
                                     << upstreams << "    keepalive 16;\n  }\n"
                                     << "  server {\n    listen 127.0.0.1:" << port_ << ";\n"
                                     << "    location / {\n"
                                     << "      proxy_pass http://korvex;\n"
                                     << "      proxy_http_version 1.1;\n"
                                     << "      proxy_set_header Upgrade $http_upgrade;\n"
                                     << "      proxy_set_header Connection $connection_upgrade;\n"
                                     << "      proxy_set_header Host $host;\n"
                                     << "      proxy_read_timeout 1h;\n"
                                     << "      proxy_next_upstream error timeout;\n"
                                     << "      add_header X-Upstream $upstream_addr always;\n"
                                     << "    }\n  }\n}\n";
  // PATH is the only environment variable the nginx process gets.
  process_ = std::make_unique<process>(
      "nginx", std::vector<std::string>{"-p", r, "-e", r + "/error.log", "-c", r + "/nginx.conf"},
      environment_map{{"PATH", "/usr/sbin:/usr/bin:/sbin:/bin"}});
  const bool serving =
      wait_until([&] { return answers([&] { return call(port_, "GET", "/v1/ping", 10001).status; }, 204); }, patience);
  if (!serving) throw std::runtime_error("nginx did not serve: " + process_->errors());
}

// The status nginx exits with is not checked here.
front::~front() {
  process_->send_signal(SIGTERM);
  process_->wait_for_exit(patience);
}

namespace {

// The token is signed anew for each call. extra is appended rather than merged, so a repeated
// header name is sent twice.
header_list call_headers(std::uint64_t login, const header_list& extra) {
  header_list headers{{"Authorization", "Bearer " + api::sign_token(login, issuer, key)},
                      {"Content-Type", "application/json"}};
  headers.insert(headers.end(), extra.begin(), extra.end());
  return headers;
}

}  // namespace

std::string client_token(std::uint64_t login, const api::token_extras& extras) {
  // The fourth argument is left unset, as in the three-argument calls elsewhere in this file.
  return api::sign_token(login, issuer, key, std::nullopt, extras);
}

http_reply get_with(std::uint16_t port, std::string_view target, const std::string& token) {
  // Only the Authorization header is sent, with no Content-Type and no body, on the same client
  // options that call uses.
  return http_request("127.0.0.1", port, "GET", target, {{"Authorization", "Bearer " + token}}, {},
                      client_options{false, patience});
}

http_reply call(std::uint16_t port, std::string_view method, std::string_view target, std::uint64_t login,
                const std::string& body, const header_list& extra) {
  return http_request("127.0.0.1", port, method, target, call_headers(login, extra), body,
                      client_options{false, patience});
}

std::unique_ptr<http_client> sent_call(std::uint16_t port, std::string_view method, std::string_view target,
                                       std::uint64_t login, const std::string& body, const header_list& extra) {
  auto client = std::make_unique<http_client>("127.0.0.1", port, client_options{false, patience});
  // The request is built by hand and sent raw, so the caller can drop or kill the other side
  // before reading a reply. Content-Length is always sent, 0 for an empty body.
  std::string request = std::string(method) + " " + std::string(target) + " HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  for (const auto& [name, value] : call_headers(login, extra)) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  client->send_raw(request);
  return client;
}

// A non-200 reply fails the test but returns a null document so the caller goes on. The loops in
// read_books get no elements from it.
nlohmann::json document(const http_reply& reply) {
  EXPECT_EQ(reply.status, 200u) << reply.body;
  return reply.status == 200 ? nlohmann::json::parse(reply.body) : nlohmann::json();
}

std::string market_buy(double volume) {
  // A stopLoss and takeProfit of 0 place a plain market buy with neither set.
  return nlohmann::json{{"symbol", "EURUSD"}, {"volume", volume}, {"type", "buy"}, {"stopLoss", 0}, {"takeProfit", 0}}
      .dump();
}

std::unique_ptr<ws_client> registered_stream(std::uint16_t port, std::uint64_t login) {
  auto client = std::make_unique<ws_client>("127.0.0.1", port, "/v1/ws", client_options{false, patience});
  // The first message sent registers the stream: a token for the login and the symbols to follow.
  client->send_text(nlohmann::json{{"token", api::sign_token(login, issuer, key)}, {"symbols", {"EURUSD"}}}.dump());
  const auto tick = receive_until(*client, [](const nlohmann::json& message) {
    return message.value("type", "") == "tick" && message["value"].value("symbol", "") == "EURUSD";
  });
  // Without a tick in time the registration is treated as failed and the caller gets an exception,
  // not a silent stream.
  if (!tick) throw std::runtime_error("no tick reached the registered stream");
  return client;
}

std::optional<nlohmann::json> receive_until(ws_client& client,
                                            const std::function<bool(const nlohmann::json&)>& wanted) {
  // Waits at most patience for a match.
  return receive_until(client, wanted, nullptr, patience);
}

std::function<bool(const nlohmann::json&)> position_opened_by(std::uint64_t ticket) {
  return [ticket](const nlohmann::json& message) {
    return message.value("type", "") == "position" && message.value("action", "") == "add" &&
           message["value"].value("id", std::uint64_t{0}) == ticket;
  };
}

// Three requests on separate connections (account, positions, then deals), so the figures are not
// one atomic snapshot.
books read_books(std::uint16_t port, std::uint64_t login) {
  books result;
  result.balance = document(call(port, "GET", "/v1/account", login)).value("balance", 0.0);
  for (const auto& position : document(call(port, "GET", "/v1/positions", login))) {
    result.positions.push_back(position.at("id").get<std::uint64_t>());
  }
  const http_reply deals = call(port, "GET", all_deals, login);
  // An account without deals has an empty page, which the trade server
  // answers "Not found".
  if (deals.status == 400 && nlohmann::json::parse(deals.body).value("code", 0) == 13) return result;
  for (const auto& deal : document(deals)) {
    result.deal_orders.push_back(deal.at("order").get<std::uint64_t>());
    result.deal_ids.push_back(deal.at("id").get<std::uint64_t>());
    // Every charge of a deal counts toward the balance. A deal with profit -1.50, commission
    // -0.07, swap 0 and fee 0 adds -1.57.
    result.deals_money += deal.at("profit").get<double>() + deal.at("commission").get<double>() +
                          deal.at("swap").get<double>() + deal.at("fee").get<double>();
  }
  return result;
}

void expect_consistent(const books& account, std::uint64_t login) {
  std::set<std::uint64_t> ids(account.deal_ids.begin(), account.deal_ids.end());
  // A set drops repeated ids. Ids {5, 6, 6} give 2 against 3, and the check fails.
  EXPECT_EQ(ids.size(), account.deal_ids.size()) << "a deal booked twice for " << login;
  // For login 10001, starting at 10000, with deals summing to -1.57, the balance must lie within
  // 0.005 of 9998.43.
  EXPECT_NEAR(account.balance, start_balance(login) + account.deals_money, 0.005) << login;
}

double start_balance(std::uint64_t login) {
  static const std::map<std::uint64_t, double> balances = {
      {10001, 10000}, {10002, 50000}, {10003, 2500}, {10004, 100000}, {10010, 500000}};
  // at() throws std::out_of_range for any login not in the table.
  return balances.at(login);
}

}  // namespace korvex::test
