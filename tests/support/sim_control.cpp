/*
 * Connects a test to the simulator's control port over loopback TCP and speaks a line protocol:
 * each command is one JSON object plus a newline, and each reply is one JSON line. The constructor
 * polls the port file until the simulator has written it, then connects. send() writes the whole
 * line and reads until a complete reply line is buffered. must() wraps send() and turns any reply
 * without a true "ok" into an exception. Bytes read past the first newline stay in pending_ for
 * later calls.
 */
#include "support/sim_control.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fstream>
#include <stdexcept>
#include <thread>

namespace sim::testing {

namespace {

// Polls every 10 ms for up to 10 seconds. A missing file, an unreadable number, or a value of zero
// or less all count as not yet written.
int read_port(const std::filesystem::path& file) {
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(10);
  for (;;) {
    std::ifstream in(file);
    int port = 0;
    if (in >> port && port > 0) return port;
    if (std::chrono::steady_clock::now() > deadline) throw std::runtime_error("no control port in " + file.string());
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
}

}  // namespace

sim_control::sim_control(const std::filesystem::path& data_folder) {
  const int port = read_port(data_folder / "control.port");
  // SOCK_CLOEXEC keeps the socket from leaking into child processes that the test starts.
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error(std::string("socket: ") + std::strerror(errno));
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(static_cast<std::uint16_t>(port));
  // errno is captured before close(), which may overwrite it.
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(socket_);
    throw std::runtime_error("cannot connect to the control port " + std::to_string(port) + ": " + reason);
  }
}

sim_control::~sim_control() { ::close(socket_); }

nlohmann::json sim_control::send(const nlohmann::json& command) {
  const std::string line = command.dump() + "\n";
  for (std::size_t sent = 0; sent < line.size();) {
    // MSG_NOSIGNAL makes a send on a closed connection return an error instead of raising SIGPIPE.
    // A partial send continues from the offset already sent.
    const ssize_t n = ::send(socket_, line.data() + sent, line.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("control connection lost while sending");
    sent += static_cast<std::size_t>(n);
  }
  // A reply already buffered from an earlier read is returned before reading again; otherwise each
  // recv appends up to 4096 bytes and the search repeats. Example: if one recv brings two replies,
  // the second stays in pending_ and is what the next send() returns.
  for (auto end = pending_.find('\n');; end = pending_.find('\n')) {
    if (end != std::string::npos) {
      const std::string reply = pending_.substr(0, end);
      pending_.erase(0, end + 1);
      // nlohmann::json::parse throws if the line is not valid JSON.
      return nlohmann::json::parse(reply);
    }
    char buffer[4096];
    const ssize_t n = ::recv(socket_, buffer, sizeof buffer, 0);
    // A result of 0 from recv means the simulator closed the connection.
    if (n <= 0) throw std::runtime_error("control connection lost while reading");
    pending_.append(buffer, static_cast<std::size_t>(n));
  }
}

void sim_control::must(const nlohmann::json& command) {
  const nlohmann::json reply = send(command);
  // value() yields false when "ok" is absent. The exception text carries both the command and the
  // reply.
  if (!reply.value("ok", false)) throw std::runtime_error(command.dump() + " refused: " + reply.dump());
}

}  // namespace sim::testing
