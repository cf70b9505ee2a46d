/*
 * Opens a raw TCP socket to a loopback port with a small receive buffer, performs the WebSocket
 * upgrade by hand, sends one masked text frame and then never reads again, so whatever the service
 * sends piles up. The constructor runs send_all, read_upgrade_answer and text_frame in that order,
 * and the destructor only closes the socket.
 */
#include "stalled_client.h"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <unistd.h>

#include <cstring>
#include <stdexcept>

namespace korvex::test {
namespace {

// Loops because send may write fewer bytes than asked; MSG_NOSIGNAL turns a closed peer into an
// error return instead of SIGPIPE, and a zero or negative result throws.
void send_all(int socket, const std::string& bytes) {
  for (std::size_t sent = 0; sent < bytes.size();) {
    const ssize_t n = ::send(socket, bytes.data() + sent, bytes.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) throw std::runtime_error("stalled client: send failed");
    sent += static_cast<std::size_t>(n);
  }
}

// Reads the upgrade answer byte by byte, so that nothing after it is read.
void read_upgrade_answer(int socket) {
  std::string answer;
  // Stops once the last four bytes are the blank line that ends the headers.
  while (answer.size() < 4 || answer.compare(answer.size() - 4, 4, "\r\n\r\n") != 0) {
    char byte = 0;
    if (::recv(socket, &byte, 1, 0) != 1) throw std::runtime_error("stalled client: no upgrade answer");
    answer += byte;
  }
  // rfind at position 0 checks that the answer begins with the status line of a 101 switch.
  if (answer.rfind("HTTP/1.1 101", 0) != 0) throw std::runtime_error("stalled client: refused: " + answer);
}

// A masked text frame, as every client frame must be.
std::string text_frame(const std::string& payload) {
  std::string frame{static_cast<char>(0x81)};
  // Payloads under 126 bytes carry their length in the second byte; longer ones use the marker 126
  // and a two-byte big-endian length, so 300 bytes gives 0x01 0x2C. The 0x80 bit flags the frame
  // as masked.
  if (payload.size() < 126) {
    frame += static_cast<char>(0x80 | payload.size());
  } else {
    frame += static_cast<char>(0x80 | 126);
    frame += static_cast<char>((payload.size() >> 8) & 0xFF);
    frame += static_cast<char>(payload.size() & 0xFF);
  }
  const char mask[4] = {0x12, 0x34, 0x56, 0x78};
  frame.append(mask, 4);
  // Each payload byte is XORed with mask byte i % 4, cycling through the four.
  for (std::size_t i = 0; i < payload.size(); ++i) frame += static_cast<char>(payload[i] ^ mask[i % 4]);
  return frame;
}

}  // namespace

stalled_client::stalled_client(std::uint16_t port, const std::string& message) {
  socket_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (socket_ < 0) throw std::runtime_error("stalled client: no socket");
  // Set before connect, so the connection starts with this small buffer and the service's sends
  // stall soon after this client stops reading.
  const int tiny = 4096;
  ::setsockopt(socket_, SOL_SOCKET, SO_RCVBUF, &tiny, sizeof tiny);
  sockaddr_in address{};
  address.sin_family = AF_INET;
  address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  address.sin_port = htons(port);
  if (::connect(socket_, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0) {
    ::close(socket_);
    throw std::runtime_error(std::string("stalled client: connect: ") + std::strerror(errno));
  }
  send_all(socket_,
           "GET /v1/ws HTTP/1.1\r\nHost: 127.0.0.1\r\nUpgrade: websocket\r\nConnection: Upgrade\r\n"
           "Sec-WebSocket-Key: dGhlIHNhbXBsZSBub25jZQ==\r\nSec-WebSocket-Version: 13\r\n\r\n");
  read_upgrade_answer(socket_);
  send_all(socket_, text_frame(message));
}

stalled_client::~stalled_client() { ::close(socket_); }

}  // namespace korvex::test
