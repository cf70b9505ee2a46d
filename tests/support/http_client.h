#pragma once
// A small blocking HTTP/1.1 client (optionally over TLS) for tests that talk
// to a server on loopback. Every operation is bounded by the timeout.

#include <chrono>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

namespace korvex::test {

using header_list = std::vector<std::pair<std::string, std::string>>;

struct client_options {
  bool tls = false;  // TLS without verifying the server's certificate
  std::chrono::milliseconds timeout{5000};
};

struct http_reply {
  unsigned status = 0;
  header_list headers;
  std::string body;

  // Header names compare case-insensitively; an absent header reads "".
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
};

// One connection, kept alive across requests while the server allows it and
// opened again when the server has closed it. Failures and timeouts throw
// std::runtime_error.
class http_client {
 public:
  http_client(std::string host, std::uint16_t port, client_options options = {});
  ~http_client();
  http_client(const http_client&) = delete;
  http_client& operator=(const http_client&) = delete;

  http_reply request(std::string_view method, std::string_view target, const header_list& headers = {},
                     std::string body = {});

  // Writes bytes as they are (malformed or partial requests), then reads
  // one reply.
  void send_raw(std::string_view bytes);
  http_reply read_reply();

  // True when the server closes the connection within the timeout.
  bool wait_closed(std::chrono::milliseconds timeout);

 private:
  struct impl;
  std::unique_ptr<impl> impl_;
};

// One request on a connection of its own.
http_reply http_request(const std::string& host, std::uint16_t port, std::string_view method, std::string_view target,
                        const header_list& headers = {}, std::string body = {}, client_options options = {});

}  // namespace korvex::test
