/*
 * Runs the korvex program as a child process for trading tests, each instance with its own
 * temporary data folder and free loopback port. The constructor writes the simulator's world file,
 * builds the environment, starts the process, polls until it answers a ping, then opens the
 * simulator's control interface and sets a still EURUSD price. call sends one authorised request
 * and waits for its reply. send_market_buys writes the same raw order on many fresh connections
 * and returns them unread. The destructor closes control, then the process, then deletes the
 * folder.
 */
#include "trading_service.h"

#include "http/sign_token.h"

#include "support/loopback_port.h"
#include "support/service_environment.h"
#include "support/wait_until.h"

#include <unistd.h>

#include <atomic>
#include <fstream>
#include <stdexcept>

namespace korvex::test {
namespace {

// Shared by every request here: the timeout is the whole startup deadline (60 s as milliseconds),
// so a loaded machine slows a call rather than failing it.
const client_options patient{false, std::chrono::milliseconds(service_deadline)};

// Both call and send_market_buys start from these two headers and append a test's extra headers
// after them.
header_list authorized(std::uint64_t login) {
  return {{"Authorization", "Bearer " + api::sign_token(login, "korvex-test", "korvex-test-key")},
          {"Content-Type", "application/json"}};
}

// The process id keeps parallel test processes apart, and the static counter keeps several
// services in one process apart; for example, pid 4242 starting its third service gets
// "korvex-trading-4242-3".
std::filesystem::path fresh_folder() {
  static std::atomic<int> count{0};
  return std::filesystem::temp_directory_path() /
         ("korvex-trading-" + std::to_string(::getpid()) + "-" + std::to_string(++count));
}

}  // namespace

trading_service::trading_service(const environment_map& settings)
    : folder_(fresh_folder()), port_(free_loopback_port()) {
  std::filesystem::create_directories(folder_);
  // The control interface opened below works on this folder, so control must be enabled here
  // before the program starts.
  std::ofstream(folder_ / "world.json") << R"({"execution_delay_ms": 1, "control": {"enabled": true}})";
  environment_map environment = good_start_environment(port_, folder_);
  // The three rate variables are written first so that a test's own settings, applied next,
  // replace them.
  for (const char* rate : {"KORVEX_RATE_TRADES_PER_SEC", "KORVEX_RATE_READS_PER_SEC", "KORVEX_RATE_ADDRESS_PER_SEC"})
    environment[rate] = "0";
  for (const auto& [name, value] : settings) environment[name] = value;
  service_ = std::make_unique<process>(built_program("korvex"), std::vector<std::string>{}, environment);
  // Connection errors while the process is still starting count as "not yet", so polling continues
  // until a 204 arrives or service_deadline passes.
  const bool serving = wait_until(
      [this] {
        try {
          return call("GET", "/v1/ping", 10001).status == 204;
        } catch (const std::exception&) {
          return false;
        }
      },
      service_deadline);
  // The program's captured output and error text go into the message, so a failed start shows why.
  if (!serving) throw std::runtime_error("the service did not serve: " + service_->output() + service_->errors());
  // Built only once the service answers, so that pausing and pricing reach a running simulator.
  control_ = std::make_unique<sim::testing::sim_control>(folder_);
  // A still market, so that prices stay where the tests put them.
  control_->pause();
  control_->price("EURUSD", 1.08500, 1.08510);
}

trading_service::~trading_service() {
  // Control is closed before the process is stopped, and the folder is removed last; errors from
  // the removal are ignored so the destructor never throws.
  control_.reset();
  service_.reset();
  std::error_code ignored;
  std::filesystem::remove_all(folder_, ignored);
}

http_reply trading_service::call(std::string_view method, std::string_view target, std::uint64_t login,
                                 const std::string& body, const header_list& extra) const {
  header_list headers = authorized(login);
  headers.insert(headers.end(), extra.begin(), extra.end());
  return http_request("127.0.0.1", port_, method, target, headers, body, patient);
}

std::vector<std::unique_ptr<http_client>> trading_service::send_market_buys(std::uint64_t login, int count,
                                                                            const header_list& extra) const {
  const std::string body = R"({"symbol": "EURUSD", "volume": 0.01, "type": "buy", "stopLoss": 0, "takeProfit": 0})";
  // The request text is built once and written unchanged on every connection; Content-Length comes
  // from the body's byte count.
  std::string request = "POST /v1/orders/market HTTP/1.1\r\nHost: 127.0.0.1\r\n";
  header_list headers = authorized(login);
  headers.insert(headers.end(), extra.begin(), extra.end());
  for (const auto& [name, value] : headers) request += name + ": " + value + "\r\n";
  request += "Content-Length: " + std::to_string(body.size()) + "\r\n\r\n" + body;
  std::vector<std::unique_ptr<http_client>> clients;
  // Each client stays open in the returned vector, so the caller can read each reply later;
  // dropping a client closes its connection.
  for (int sent = 0; sent < count; ++sent) {
    clients.push_back(std::make_unique<http_client>("127.0.0.1", port_, patient));
    clients.back()->send_raw(request);
  }
  return clients;
}

}  // namespace korvex::test
