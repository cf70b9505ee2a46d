#pragma once

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <string>

#include "web/rate_limiter.h"

namespace web {

struct cors_settings {
  // Value of "Access-Control-Allow-Origin".
  std::string origin = "*";
  // Answer a preflight (OPTIONS with "Origin" and
  // "Access-Control-Request-Method") at once with 204, before the context
  // middleware and routing.
  bool answer_preflight = false;
};

struct server_settings {
  // IPv4 or IPv6 address text.
  std::string bind_address = "0.0.0.0";
  // 0 picks an ephemeral port; server::port() tells which.
  std::uint16_t port = 0;
  // I/O threads, each with its own I/O context; connections are spread
  // over them in turn as they are accepted (at least 1 is used).
  unsigned threads = 2;
  // Value of the "Server" header of every response.
  std::string server_name = "korvex";

  cors_settings cors;

  // Request line and header bytes beyond this answer 431. Long enough for
  // 512 repeated query parameters of 30-character values. It also bounds
  // what a connection may hold unparsed (with 16 KiB of room for the next
  // read): a chunk-size line with its extensions, or a trailer section,
  // that does not end within it answers 400 and closes.
  std::uint32_t header_limit = 64 * 1024;
  // Request body bytes beyond this answer 413. A WebSocket upgrade's body
  // is read within this bound and dropped.
  std::uint64_t body_limit = 1024 * 1024;
  // Open connections (HTTP and WebSocket). At the cap the server stops
  // accepting until one closes; new clients wait in the listen queue.
  std::size_t max_connections = 1024;
  // Requests (WebSocket upgrades too) per client address, checked before
  // anything else; beyond it a request answers 429 with "Retry-After" and
  // the body below (as application/json when not empty). Off by default.
  rate_limit per_address;
  std::string rate_limited_body;
  // Time to receive one whole request (header and body), and the TLS
  // handshake of a new connection.
  std::chrono::milliseconds read_timeout{30'000};
  // Time a kept-alive connection may stay silent between requests.
  std::chrono::milliseconds idle_timeout{60'000};
  // Largest WebSocket message accepted from a client, all fragments
  // together.
  std::size_t websocket_message_limit = 1024 * 1024;
  // Queued outgoing bytes per WebSocket connection; a send that would go
  // beyond this closes the connection.
  std::size_t websocket_queue_limit = 4 * 1024 * 1024;
  // A WebSocket connection is pinged once per interval; one that has sent
  // nothing, not even a pong, for two intervals is dropped (its route hears
  // on_error). Proxies and load balancers that cut silent connections see
  // traffic at this interval however quiet the route is.
  std::chrono::milliseconds websocket_ping_interval{20'000};

  // Folder served by the route "/static/<path>", relative to the working
  // directory at the time run() starts.
  std::string static_folder = "static";
};

}  // namespace web
