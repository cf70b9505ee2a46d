/*
 * Starts the korvex binary as a child process in a fresh temporary folder, with a simulator world
 * file, short throttling periods, four HTTP threads and optionally a certificate made for the run.
 * It then waits for the log to announce both the WebSocket URL and the listener on its own port
 * before connecting the simulator control. Tests drive it through that control, which sets prices
 * and makes deposits, through JSON registrations with a signed token over WebSocket, and through
 * REST posts with a bearer token. stop sends SIGTERM, and destruction releases the control, then
 * the process, then deletes the folder.
 */
#include "streaming_service.h"

#include "http/sign_token.h"
#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/service_environment.h"

#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>

#include <fstream>
#include <stdexcept>

namespace korvex::test {
namespace {

const char* const issuer = "korvex-test";
const char* const key = "korvex-test-key";

std::filesystem::path fresh_folder() {
  // mkdtemp replaces the trailing XXXXXX in place, so the string then holds the created folder's
  // name.
  std::string pattern = (std::filesystem::temp_directory_path() / "korvex-streaming-XXXXXX").string();
  if (::mkdtemp(pattern.data()) == nullptr) throw std::runtime_error("no temporary folder");
  return pattern;
}

void make_certificate(const std::filesystem::path& folder) {
  // A one-day self-signed P-256 certificate for localhost, with an unencrypted key (-nodes),
  // written into the folder.
  process openssl{
      "openssl",
      {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
       "/CN=localhost", "-keyout", (folder / "key.pem").string(), "-out", (folder / "cert.pem").string()},
      inherited_environment()};
  // An empty optional from a timeout also compares unequal to 0 and throws.
  if (openssl.wait_for_exit(deadline) != 0) throw std::runtime_error("openssl failed: " + openssl.errors());
}

}  // namespace

streaming_service::streaming_service(bool tls, const environment_map& extra) : folder_(fresh_folder()), tls_(tls) {
  const auto data = folder_ / "data";
  std::filesystem::create_directories(data);
  // The world file enables the control interface, pauses the feed and sets a 1 ms execution delay.
  std::ofstream(data / "world.json") << R"({"control": {"enabled": true}, "feed_paused": true,
                                          "execution_delay_ms": 1})";
  port_ = free_loopback_port();
  auto environment = good_start_environment(port_, data);
  // tick_until_received and the tests wait in multiples of this period, such as 4 * 100 = 400 ms
  // per attempt.
  environment["KORVEX_MT5_ENTITY_TROTTLING_TIME"] = std::to_string(period_ms);
  environment["KORVEX_MT5_TICK_TROTTLING_TIME"] = std::to_string(period_ms);
  environment["KORVEX_HTTP_NUM_THREADS"] = "4";
  if (tls) {
    make_certificate(folder_);
    environment["KORVEX_HTTP_CRT_FILENAME"] = (folder_ / "cert.pem").string();
    environment["KORVEX_HTTP_KEY_FILENAME"] = (folder_ / "key.pem").string();
  }
  // Applied last, so a test's settings override any above, as the ping interval does in
  // streaming_test.
  for (const auto& [name, value] : extra) environment[name] = value;
  service_ = std::make_unique<process>(built_program("korvex"), std::vector<std::string>{}, environment);
  const std::string announced = (tls ? "wss://127.0.0.1:" : "ws://127.0.0.1:") + std::to_string(port_) + "/v1/ws";
  // The operators' listener, when a test asks for one, says it is running
  // too, and before the service's own listener does: only the line naming
  // this port tells that the service accepts connections.
  const std::string running =
      std::string("server is running at ") + (tls ? "https" : "http") + "://127.0.0.1:" + std::to_string(port_) + " ";
  // If either line is missing at the deadline, the constructor throws with everything the process
  // printed.
  if (!service_->wait_for_output(announced, deadline) || !service_->wait_for_output(running, deadline)) {
    throw std::runtime_error("the service did not start:\n" + service_->output() + service_->errors());
  }
  control_ = std::make_unique<sim::testing::sim_control>(data);
}

streaming_service::~streaming_service() {
  control_.reset();
  service_.reset();
  // The error_code overload of remove_all does not throw, so the destructor cannot fail on a
  // folder that is left behind.
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

std::unique_ptr<ws_client> streaming_service::open() const {
  return std::make_unique<ws_client>("127.0.0.1", port_, "/v1/ws", client_options{tls_, deadline});
}

void streaming_service::register_login(ws_client& client, std::uint64_t login,
                                       const std::vector<std::string>& symbols) {
  // A registration is only the token and the symbol list; nothing is awaited.
  client.send_text(nlohmann::json{{"token", token_for(login)}, {"symbols", symbols}}.dump());
}

void streaming_service::register_confirmed(ws_client& client, std::uint64_t login,
                                           const std::vector<std::string>& symbols, const std::string& probe) {
  register_login(client, login, symbols);
  // If probe is not among symbols, no tick arrives and the loop runs until the deadline, then
  // fails.
  tick_until_received(client, probe);
}

// The ask is set just above the bid: 1.27 gives 1.270127.
void streaming_service::set_price(const std::string& symbol, double bid) { control_->price(symbol, bid, bid * 1.0001); }

nlohmann::json streaming_service::tick_until_received(ws_client& client, const std::string& symbol) {
  const auto tick_of_symbol = [&](const nlohmann::json& message) {
    return message.value("type", "") == "tick" && message["value"].value("symbol", "") == symbol;
  };
  const auto end = std::chrono::steady_clock::now() + deadline;
  while (std::chrono::steady_clock::now() < end) {
    // price_step_ only grows over the object's life, so every call sets a price not set before; at
    // step 3, GBPUSD gets 1.27 * 1.00003 = 1.2700381.
    price_step_ += 1;
    // Near the start prices, so that no account is pushed into a margin call.
    const double base = symbol == "USDJPY" ? 151.2 : symbol == "EURCHF" ? 0.9601 : 1.27;
    set_price(symbol, base * (1 + 0.00001 * price_step_));
    // Each attempt waits four periods for the tick and then moves the price again, until the
    // deadline.
    if (auto tick = receive_until(client, tick_of_symbol, nullptr, std::chrono::milliseconds(4 * period_ms))) {
      return *tick;
    }
  }
  // The failure is non-fatal, and an empty JSON value is returned, so the caller carries on.
  ADD_FAILURE() << "no tick of " << symbol << " arrived";
  return {};
}

streaming_service::reply streaming_service::post(const std::string& target, std::uint64_t login,
                                                 const nlohmann::json& body) const {
  const auto answer =
      http_request("127.0.0.1", port_, "POST", target,
                   {{"Authorization", "Bearer " + token_for(login)}, {"Content-Type", "application/json"}}, body.dump(),
                   client_options{tls_, deadline});
  // With exceptions off, a body that is not JSON parses to a discarded value instead of throwing;
  // buy checks is_object before reading it.
  return {answer.status, nlohmann::json::parse(answer.body, nullptr, false)};
}

std::uint64_t streaming_service::buy(std::uint64_t login, const std::string& symbol, double volume,
                                     double limit_price) const {
  nlohmann::json body{{"symbol", symbol}, {"volume", volume}, {"type", "buy"}, {"stopLoss", 0}, {"takeProfit", 0}};
  // A positive limit_price chooses the limit endpoint and adds the price; zero makes it a market
  // order.
  if (limit_price > 0) body["price"] = limit_price;
  const auto answer = post(limit_price > 0 ? "/v1/orders/limit" : "/v1/orders/market", login, body);
  EXPECT_EQ(answer.status, 200u) << answer.body.dump();
  // A ticket of 0 means the body was not an object or had no order_id.
  return answer.body.is_object() ? answer.body.value("order_id", std::uint64_t{0}) : 0;
}

std::optional<int> streaming_service::stop() {
  service_->send_signal(SIGTERM);
  // Empty when the process has not exited by the deadline.
  return service_->wait_for_exit(deadline);
}

std::function<bool(const nlohmann::json&)> message_of(std::string type, std::string action) {
  return [type = std::move(type), action = std::move(action)](const nlohmann::json& message) {
    // An empty action matches any action, so message_of("deal") matches every deal message.
    return message.value("type", "") == type && (action.empty() || message.value("action", "") == action);
  };
}

std::string token_for(std::uint64_t login) { return api::sign_token(login, issuer, key); }

}  // namespace korvex::test
