#pragma once
// One TCP connection to a trade server after a successful handshake: frames
// are written from any thread and read by one reader.

#include "wire/protocol.h"

#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>

#include <atomic>
#include <chrono>
#include <limits>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/mt5_api_types.h"

namespace sim::remote {

// What the library says in its hello.
struct hello {
  std::uint64_t login = 0;
  std::string password;
  std::uint64_t session = 0;  // the library's own number, the same over reconnects
  std::chrono::milliseconds heartbeat{2000};
};

// What the server says in its welcome.
struct welcome {
  std::uint64_t server = 0;  // a new number on every start of the server
  std::chrono::milliseconds heartbeat{0};
  // It remembers a dealer request this long, and only while fewer than
  // remember_count requests have been accepted after it (an older server
  // does not say: no bound).
  std::chrono::milliseconds remember{0};
  std::uint64_t remember_count = std::numeric_limits<std::uint64_t>::max();
  std::uint64_t accepted = 0;  // dealer requests this run of the server has accepted so far
};

class link {
 public:
  // For an open that only its timeout ends.
  inline static const std::atomic<bool> never_abandoned{false};

  // Connects to host:port (port a number) and says hello within the
  // timeout. The welcome's code (0 on success, 1001 or 3006 for refused
  // credentials), 9 when the time runs out or abandon is set first (looked
  // at every abandon_check), 10 when the server cannot be reached or speaks
  // otherwise.
  static MTAPIRES open(const std::string& host, const std::string& port, const hello& greeting,
                       std::chrono::milliseconds timeout, std::unique_ptr<link>& result,
                       const std::atomic<bool>& abandon = never_abandoned);

  const welcome& server() const { return welcome_; }

  enum class written { whole, part, none };
  // Sends a whole frame; less when the connection breaks meanwhile, or when
  // the server takes no more of it for as long as a silent server is given
  // (then the connection is ended).
  written write(const std::string& frame);
  // A ping, unless something else was written since the last call or is
  // being written now; never blocks. Shuts the connection when the ping
  // could be sent only in part.
  void ping();
  // Since the last frame read (or the welcome).
  std::chrono::steady_clock::duration silent_for() const;
  // Blocks until the next frame; nothing when the connection is closed,
  // broken or the peer sends a frame outside the protocol.
  std::optional<wire::frame> read();
  // Ends the connection: a read in progress returns, later writes fail.
  void shut();

 private:
  link() = default;

  boost::asio::io_context io_;
  boost::asio::ip::tcp::socket socket_{io_};
  welcome welcome_;
  std::mutex write_mutex_;
  std::atomic<bool> wrote_{false};
  std::atomic<std::chrono::steady_clock::rep> last_heard_{0};
};

}  // namespace sim::remote
