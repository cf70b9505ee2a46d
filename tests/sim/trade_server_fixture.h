#pragma once
// The trade server as a real process for tests: a fixture that starts it on
// a loopback port with a world of its own, managers of the library in remote
// mode, and raw frames for what no library would send.

#include "fault_proxy.h"
#include "market_order.h"
#include "remote/link.h"
#include "sim_fixture.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "wire/blocking_read.h"
#include "wire/protocol.h"
#include "wire/records_json.h"

#include <boost/asio/connect.hpp>
#include <boost/asio/read.hpp>
#include <boost/asio/write.hpp>

#include <poll.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <set>
#include <sstream>

namespace sim::testing {

using korvex::test::process;
using namespace std::chrono_literals;

// Short waits so a lost connection is found again quickly.
constexpr const char* remote_settings =
    R"({"reconnect_min_ms": 20, "reconnect_max_ms": 200, "call_timeout_ms": 30000})";

class trade_server_test : public ::testing::Test {
 protected:
  trade_server_test() : port_(korvex::test::free_loopback_port()) {
    std::ofstream(server_folder_.path() / "world.json") << test_world();
    start_server();
  }

  // Starts the server afresh, with `extra` arguments after the usual ones;
  // through `launcher` when given (a program and its arguments, such as
  // prlimit and a limit, that runs the server in turn).
  void start_server(const std::vector<std::string>& extra = {}, const std::vector<std::string>& launcher = {}) {
    server_.reset();
    std::vector<std::string> command = launcher;
    command.insert(command.end(), {korvex::test::built_program("korvex_trade_server").string(), "--listen",
                                   "127.0.0.1:" + std::to_string(port_), "--data", server_folder_.path().string(),
                                   "--heartbeat-ms", std::to_string(heartbeat_ms_)});
    command.insert(command.end(), extra.begin(), extra.end());
    server_ = std::make_unique<process>(command.front(), std::vector<std::string>(command.begin() + 1, command.end()),
                                        korvex::test::inherited_environment());
    ASSERT_TRUE(server_->wait_for_output("listening on", 20s)) << server_->errors();
  }

  // Restarts the server on a world whose control interface is on.
  void enable_control() {
    stop_server();
    std::ofstream(server_folder_.path() / "world.json") << test_world(R"("control": {"enabled": true})");
    start_server();
  }

  void stop_server() {
    server_->send_signal(SIGTERM);
    ASSERT_EQ(server_->wait_for_exit(20s), 0) << server_->errors();
  }

  std::u16string address(std::uint16_t port) const { return u16("127.0.0.1:" + std::to_string(port)); }
  std::u16string address() const { return address(port_); }

  // A manager interface in remote mode on a folder of its own.
  std::unique_ptr<sim_manager> remote_manager(const std::string& settings = remote_settings) {
    folders_.push_back(std::make_unique<temp_folder>());
    std::ofstream(folders_.back()->path() / "remote.json") << settings;
    return std::make_unique<sim_manager>(folders_.back()->path());
  }

  MTAPIRES connect(IMTManagerAPI& api, std::uint64_t login = sim_manager::manager_login,
                   const char16_t* password = sim_manager::password) {
    return connect_at(api, address(), login, password);
  }
  MTAPIRES connect_at(IMTManagerAPI& api, const std::u16string& where, std::uint64_t login = sim_manager::manager_login,
                      const char16_t* password = sim_manager::password) {
    const MTAPIRES code = api.Connect(where.c_str(), login, password, u"", MTPumpModeGateway, 5000);
    return code != MT_RET_OK ? code : api.SelectedAddAll();
  }

  // The server's resident memory, from /proc/<pid>/status.
  std::size_t server_resident_kib() const {
    std::ifstream status("/proc/" + std::to_string(server_->pid()) + "/status");
    for (std::string line; std::getline(status, line);)
      if (line.rfind("VmRSS:", 0) == 0) return std::stoull(line.substr(6));
    ADD_FAILURE() << "no VmRSS for the server";
    return 0;
  }

  // The CPU time (user and system) the server has used so far, from
  // /proc/<pid>/stat.
  std::chrono::milliseconds server_cpu_time() const {
    std::ifstream stat("/proc/" + std::to_string(server_->pid()) + "/stat");
    const std::string text((std::istreambuf_iterator<char>(stat)), std::istreambuf_iterator<char>());
    // The program's name may hold spaces; the fields after it do not. State
    // is field 3, utime and stime are fields 14 and 15, in clock ticks.
    std::istringstream fields(text.substr(text.rfind(')') + 2));
    std::string skipped;
    for (int field = 3; field < 14; ++field) fields >> skipped;
    std::uint64_t user = 0, system = 0;
    fields >> user >> system;
    return std::chrono::milliseconds((user + system) * 1000 / static_cast<std::uint64_t>(::sysconf(_SC_CLK_TCK)));
  }

  std::unique_ptr<sim_manager> connected_manager() {
    auto manager = remote_manager();
    EXPECT_EQ(connect(manager->api()), MT_RET_OK);
    return manager;
  }

  // The server's own heartbeat; short where a test waits for it.
  std::uint32_t heartbeat_ms_ = 2000;
  std::uint16_t port_;
  temp_folder server_folder_;
  std::vector<std::unique_ptr<temp_folder>> folders_;
  std::unique_ptr<process> server_;
};

class position_recorder : public IMTPositionSink {
 public:
  void OnPositionAdd(const IMTPosition* position) override {
    std::lock_guard lock(mutex);
    added.push_back(position->Position());
  }
  bool saw(std::uint64_t ticket) {
    std::lock_guard lock(mutex);
    return std::find(added.begin(), added.end(), ticket) != added.end();
  }
  std::mutex mutex;
  std::vector<std::uint64_t> added;
};

inline std::vector<std::uint64_t> positions_of(IMTManagerAPI& api, std::uint64_t login) {
  owned<IMTPositionArray> positions(api.PositionCreateArray());
  EXPECT_EQ(api.PositionGetByLogin(login, positions.get()), MT_RET_OK);
  std::vector<std::uint64_t> tickets;
  for (std::uint32_t i = 0; i < positions->Total(); ++i) tickets.push_back(positions->Next(i)->Position());
  return tickets;
}

// A market buy of 0.01 lot by manager 1000.
// The frame of a market buy sent by manager 1000, as the library writes it.
inline std::string send_frame(std::uint64_t key, std::uint64_t login = 10001) {
  return wire::encode(wire::frame_type::call, 0, {{"op", "send"}, {"key", key}, {"request", market_buy(login)}});
}

// Raw frames at the server.
class raw_connection {
 public:
  explicit raw_connection(std::uint16_t port) : socket_(io_) {
    boost::asio::ip::tcp::endpoint endpoint(boost::asio::ip::make_address("127.0.0.1"), port);
    socket_.connect(endpoint);
  }
  void send(const std::string& bytes) { boost::asio::write(socket_, boost::asio::buffer(bytes)); }
  // Sends as much of `bytes` as the peer takes within `within`, for a peer
  // that may stop reading; the count sent.
  std::size_t offer(const std::string& bytes, std::chrono::milliseconds within) {
    const auto deadline = std::chrono::steady_clock::now() + within;
    socket_.non_blocking(true);
    std::size_t sent = 0;
    while (sent < bytes.size()) {
      const auto left =
          std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      pollfd writable{socket_.native_handle(), POLLOUT, 0};
      if (left.count() <= 0 || poll(&writable, 1, static_cast<int>(left.count())) != 1) break;
      boost::system::error_code error;
      sent += socket_.write_some(boost::asio::buffer(bytes.data() + sent, bytes.size() - sent), error);
      if (error && error != boost::asio::error::would_block) break;
    }
    socket_.non_blocking(false);
    return sent;
  }
  // Whether bytes or the end come within the timeout.
  bool readable_within(std::chrono::milliseconds timeout) {
    pollfd readable{socket_.native_handle(), POLLIN, 0};
    return poll(&readable, 1, static_cast<int>(timeout.count())) == 1;
  }
  // The next frame, or nothing once the server has closed.
  std::optional<wire::frame> next_frame() {
    // A frame that never comes fails the test instead of hanging it.
    if (!readable_within(10s)) return std::nullopt;
    return wire::read_frame(socket_);
  }
  // The next frame's payload, or nothing once the server has closed.
  std::optional<nlohmann::json> next() {
    const auto frame = next_frame();
    if (!frame) return std::nullopt;
    return nlohmann::json::parse(frame->payload);
  }

 private:
  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_;
};

inline std::string hello(std::uint32_t protocol, std::uint64_t session = 1) {
  return wire::encode(
      wire::frame_type::hello, 0,
      {{"protocol", protocol}, {"login", 1000}, {"password", "manager"}, {"session", session}, {"heartbeat_ms", 2000}});
}

// Reads until the result of the request the session sent under the key,
// skipping what else the server pushes; nothing when the connection ends or
// it does not come in time.
inline std::optional<trade_request> result_of(raw_connection& connection, std::uint64_t session, std::uint64_t key) {
  const auto deadline = std::chrono::steady_clock::now() + 15s;
  while (const auto message = connection.next()) {
    if (std::chrono::steady_clock::now() > deadline) break;  // pings alone keep coming
    if (message->value("kind", "") != "request_done" || !message->contains("origin")) continue;
    const auto& origin = (*message)["origin"];
    if (origin["session"] == session && origin["key"] == key) return (*message)["data"].get<trade_request>();
  }
  return std::nullopt;
}

}  // namespace sim::testing
