/*
 * Serves line-delimited commands on a loopback TCP port. One thread polls the listener and every
 * client, with a 50 ms timeout. Each client's bytes are buffered until a newline, then every
 * complete line is answered synchronously through the handler. A client is closed on end of
 * stream, on error, or when an unfinished line grows past max_line.
 */
#include "engine/server/control_server.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <map>
#include <stdexcept>
#include <vector>

namespace sim {

namespace {

constexpr std::size_t max_line = 64 * 1024;  // a longer line closes the client
constexpr int poll_period_ms = 50;           // how soon a stop is noticed

void send_all(int fd, const std::string& text) {
  for (std::size_t sent = 0; sent < text.size();) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error return instead of SIGPIPE. On any
    // such error the rest of the answer is dropped.
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return;
    sent += static_cast<std::size_t>(n);
  }
}

}  // namespace

control_server::control_server(std::uint16_t port, handler handle) : handle_(std::move(handle)) {
  listener_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (listener_ < 0) throw std::runtime_error(std::string("control socket: ") + std::strerror(errno));
  const int yes = 1;
  ::setsockopt(listener_, SOL_SOCKET, SO_REUSEADDR, &yes, sizeof yes);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  // With port 0 the kernel picks a free port, and getsockname reads it back into port_.
  address.sin_port = htons(port);
  socklen_t length = sizeof address;
  if (::bind(listener_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 || ::listen(listener_, 8) != 0 ||
      ::getsockname(listener_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(listener_);
    throw std::runtime_error("control endpoint: " + reason);
  }
  port_ = ntohs(address.sin_port);
  // The thread starts last, after port_ is set and the socket is listening.
  thread_ = std::thread([this] { run(); });
}

control_server::~control_server() {
  stopping_ = true;
  thread_.join();
  ::close(listener_);
}

void control_server::run() {
  std::map<int, std::string> clients;  // socket to the bytes of an unfinished line
  while (!stopping_) {
    // The poll set is rebuilt on every pass, since clients are added and removed between passes.
    // Index 0 is always the listener.
    std::vector<pollfd> fds{{listener_, POLLIN, 0}};
    for (const auto& [fd, pending] : clients) fds.push_back({fd, POLLIN, 0});
    // A timeout or an interrupted poll both loop back, which is how stopping_ is noticed within 50
    // ms.
    if (::poll(fds.data(), fds.size(), poll_period_ms) <= 0) continue;
    if (fds[0].revents & POLLIN) {
      const int client = ::accept4(listener_, nullptr, nullptr, SOCK_CLOEXEC);
      if (client >= 0) clients[client];
    }
    for (std::size_t i = 1; i < fds.size(); ++i) {
      if (!(fds[i].revents & (POLLIN | POLLHUP | POLLERR))) continue;
      const int fd = fds[i].fd;
      char buffer[4096];
      // recv also runs on POLLHUP or POLLERR, returning 0 or -1, which closes the client below.
      const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
      std::string& pending = clients[fd];
      if (n > 0) pending.append(buffer, static_cast<std::size_t>(n));
      // Every complete line in the buffer is answered before any close. Bytes after the last
      // newline stay pending.
      for (auto end = pending.find('\n'); end != std::string::npos; end = pending.find('\n')) {
        std::string line = pending.substr(0, end);
        pending.erase(0, end + 1);
        if (!line.empty() && line.back() == '\r') line.pop_back();
        if (!line.empty()) send_all(fd, handle_(line) + "\n");
      }
      // The length check applies only to the leftover partial line, so one large read holding many
      // short lines does not close the client.
      if (n <= 0 || pending.size() > max_line) {
        ::close(fd);
        clients.erase(fd);
      }
    }
  }
  for (const auto& [fd, pending] : clients) ::close(fd);
}

}  // namespace sim
