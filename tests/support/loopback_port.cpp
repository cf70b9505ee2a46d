#include "loopback_port.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cerrno>
#include <cstring>
#include <stdexcept>
#include <string>

namespace korvex::test {

loopback_listener::loopback_listener() : socket_{::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0)} {
  if (socket_ < 0) {
    throw std::runtime_error(std::string{"socket: "} + std::strerror(errno));
  }
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t length = sizeof(address);
  // If any step fails, errno is read before close can change it, and the socket is closed here
  // because the destructor does not run when the constructor throws.
  if (::bind(socket_, reinterpret_cast<sockaddr*>(&address), length) != 0 || ::listen(socket_, 16) != 0 ||
      ::getsockname(socket_, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
    const std::string reason = std::strerror(errno);
    ::close(socket_);
    throw std::runtime_error("cannot listen on 127.0.0.1: " + reason);
  }
  port_ = ntohs(address.sin_port);
}

loopback_listener::~loopback_listener() { ::close(socket_); }

// The temporary listener closes at the end of the expression, so the port is free again by the
// time it is returned.
std::uint16_t free_loopback_port() { return loopback_listener{}.port(); }

}  // namespace korvex::test
