#pragma once
// One TCP connection to a trade server after a successful handshake: frames
// are written from any thread and read by one reader.

#include "wire/protocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <chrono>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mt5_api_types.h"

namespace sim::remote {

class link {
 public:
  // Connects to host:port and says hello within the timeout. The welcome's
  // code (0 on success, 1001 or 3006 for refused credentials), 9 when the
  // time runs out, 10 when the server cannot be reached or speaks otherwise.
  static MTAPIRES open(const std::string& host, const std::string& port, std::uint64_t login,
                       const std::string& password, std::chrono::milliseconds timeout, std::unique_ptr<link>& result);

  // Sends a whole frame; false when the connection is broken.
  bool write(const std::string& frame);
  // Blocks until the next frame; nothing when the connection is closed,
  // broken or the peer sends a frame outside the protocol.
  std::optional<wire::frame> read();
  // Ends the connection: a read in progress returns, later writes fail.
  void shut();

 private:
  link() = default;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  std::mutex write_mutex_;
};

}  // namespace sim::remote
