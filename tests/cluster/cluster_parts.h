#pragma once
// The parts of a deployment, each a child process on loopback with a data
// folder of its own: the trade server, gateways (embedded, or managers of
// the trade server through the library's remote mode) and nginx in front of
// them. Each part can be killed and started again on the same port and data.

#include "http/sign_token.h"
#include "support/http_client.h"
#include "support/process.h"
#include "support/ws_client.h"

#include <nlohmann/json.hpp>

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace korvex::test {

// Generous: the machine may be loaded by other builds and tests.
inline constexpr std::chrono::milliseconds patience{std::chrono::seconds(60)};

// A fresh folder under the system's temporary folder, removed with its
// contents at the end.
class scratch_folder {
 public:
  scratch_folder();
  ~scratch_folder();
  scratch_folder(const scratch_folder&) = delete;
  scratch_folder& operator=(const scratch_folder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

// korvex_trade_server with its control interface on and dealer requests
// carried out after a millisecond.
class trade_server {
 public:
  explicit trade_server(std::filesystem::path data);
  void start();
  void stop();  // SIGTERM: the state is saved
  void kill();  // SIGKILL: what the journal holds is all that stays
  std::uint16_t port() const { return port_; }
  const std::filesystem::path& data() const { return data_; }

 private:
  std::filesystem::path data_;
  std::uint16_t port_;
  std::unique_ptr<process> process_;
};

// A korvex gateway without rate limits unless `settings` give some. With a
// trade server's port its library is in remote mode (reconnecting within
// half a second); without, the simulator is embedded and keeps its state in
// the data folder.
class gateway {
 public:
  // `settings` are added to (or replace) those of a good start.
  gateway(std::filesystem::path data, std::optional<std::uint16_t> trade_port, environment_map settings = {});
  // Returns once ping is answered.
  void start();
  void kill();
  std::uint16_t port() const { return port_; }
  process& child() { return *process_; }
  bool running();

 private:
  std::filesystem::path data_;
  std::optional<std::uint16_t> trade_port_;
  environment_map settings_;
  std::uint16_t port_;
  std::unique_ptr<process> process_;
};

// nginx balancing HTTP and the WebSocket upgrade over the gateways, round
// robin; every answer names the gateway that served it in "X-Upstream".
class front {
 public:
  front(const std::filesystem::path& folder, const std::vector<std::uint16_t>& gateway_ports);
  // A fast shutdown: the master ends its worker, which holds the output too.
  ~front();
  front(const front&) = delete;
  front& operator=(const front&) = delete;
  std::uint16_t port() const { return port_; }

 private:
  std::uint16_t port_;
  std::unique_ptr<process> process_;
};

// One request on its own connection with a bearer token of `login` and
// the `extra` headers.
http_reply call(std::uint16_t port, std::string_view method, std::string_view target, std::uint64_t login,
                const std::string& body = {}, const header_list& extra = {});
// A token of `login` signed as `call` signs its tokens, with `extras`.
std::string client_token(std::uint64_t login, const api::token_extras& extras = {});
// A GET of `target` with `token` on a connection of its own.
http_reply get_with(std::uint16_t port, std::string_view target, const std::string& token);
// The same request sent on a connection of its own, its reply left to read.
std::unique_ptr<http_client> sent_call(std::uint16_t port, std::string_view method, std::string_view target,
                                       std::uint64_t login, const std::string& body = {},
                                       const header_list& extra = {});
// The document of an answer that must be 200 (null otherwise, the test failed).
nlohmann::json document(const http_reply& reply);
// The body of a market buy of `volume` lots of EURUSD.
std::string market_buy(double volume = 0.01);

// A WebSocket client through `port`, registered for `login` with EURUSD;
// returns once a tick of EURUSD has arrived, so the registration holds.
std::unique_ptr<ws_client> registered_stream(std::uint16_t port, std::uint64_t login);
// The next message that satisfies `wanted`; nothing when none comes in time.
std::optional<nlohmann::json> receive_until(ws_client& client,
                                            const std::function<bool(const nlohmann::json&)>& wanted);
// Matches the event of a new position opened by order `ticket`.
std::function<bool(const nlohmann::json&)> position_opened_by(std::uint64_t ticket);

// An account's books read through a gateway.
struct books {
  std::vector<std::uint64_t> deal_orders;
  std::vector<std::uint64_t> deal_ids;
  std::vector<std::uint64_t> positions;
  double balance = 0;
  double deals_money = 0;
};
books read_books(std::uint16_t port, std::uint64_t login);
// No deal booked twice, and the balance is the start plus every deal.
void expect_consistent(const books& account, std::uint64_t login);

// The start balances of the default world's accounts used here.
double start_balance(std::uint64_t login);

}  // namespace korvex::test
