#pragma once
// A small WebSocket client (optionally over TLS) for tests: a thread of its
// own reads every message into an inbox, so a test can wait for the next
// message, or for the close, with a timeout.

#include "support/http_client.h"

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include <nlohmann/json.hpp>

#include <boost/asio/io_context.hpp>

namespace korvex::test {

class ws_client {
 public:
  // Connects and upgrades, or throws std::runtime_error.
  ws_client(const std::string& host, std::uint16_t port, std::string_view target, client_options options = {},
            const header_list& headers = {});
  ~ws_client();
  ws_client(const ws_client&) = delete;
  ws_client& operator=(const ws_client&) = delete;

  // Queued and written in order by the client's thread.
  void send_text(std::string message);
  void send_binary(std::string message);
  // Sends a close frame with the reason.
  void close(std::string reason = {});

  // The next message received, or nothing when none comes within the
  // timeout or the connection has ended.
  std::optional<std::string> receive(std::chrono::milliseconds timeout);
  // True when the connection ends within the timeout.
  bool wait_closed(std::chrono::milliseconds timeout);
  // A header of the server's answer to the upgrade ("" when absent; names
  // compare case-insensitively).
  std::string handshake_header(std::string_view name) const;
  // The reason of the server's close frame, once the connection has ended.
  std::string close_reason() const;
  // Pings received from the server so far (each answered at once).
  int pings() const;

  struct session;

 private:
  boost::asio::io_context io_;
  std::shared_ptr<session> session_;
  std::thread thread_;
};

// The next message as JSON that satisfies `wanted`; the others received
// before it are appended to `skipped` when given. Nothing when none comes
// within `timeout` or the connection closes first.
std::optional<nlohmann::json> receive_until(ws_client& client, const std::function<bool(const nlohmann::json&)>& wanted,
                                            std::vector<nlohmann::json>* skipped, std::chrono::milliseconds timeout);

}  // namespace korvex::test
