#pragma once
// The service's settings, read once at start-up from KORVEX_* environment
// variables and handed on field by field.

#include <cstdint>
#include <string>

namespace korvex {

struct config {
  bool debug_mode = false;
  std::string http_addr;
  std::uint16_t http_port = 0;
  std::uint32_t http_num_threads = 0;
  std::string http_server_name;
  std::string http_cors_origin;
  std::string http_crt_filename;
  std::string http_key_filename;
  // Open connections the server keeps at once; beyond it accepting pauses.
  std::uint32_t http_max_connections = 0;
  // Workers of the heavy reads (charts, histories), and how many such reads
  // may wait for one before the next is refused with 503.
  std::uint32_t http_read_threads = 0;
  std::uint32_t http_read_queue = 0;
  std::string mt5_addr;
  std::uint64_t mt5_login = 0;
  std::string mt5_password;
  std::string mt5_data_folder;
  std::uint32_t mt5_conn_timeout = 0;
  // How long a trade waits for the trade server's verdict before it is
  // answered "Request timeout", in milliseconds.
  std::uint32_t mt5_request_timeout = 0;
  std::uint32_t mt5_entity_trottling_time = 0;
  std::uint32_t mt5_tick_trottling_time = 0;
  std::string token_issuer;
  // The HMAC key of tokens that name no key of the JWK Set file; required
  // unless that file is named.
  std::string token_key;
  // Token buckets: requests per second and burst; a rate of 0 switches the
  // limit off.
  std::uint32_t rate_trades_per_sec = 0;
  std::uint32_t rate_trades_burst = 0;
  std::uint32_t rate_reads_per_sec = 0;
  std::uint32_t rate_reads_burst = 0;
  std::uint32_t rate_address_per_sec = 0;
  std::uint32_t rate_address_burst = 0;
  // "host:port" of the metrics listener ("[v6]:port" for IPv6); empty
  // leaves it off.
  std::string metrics_addr;
  // redis://[[user]:password@]host[:port][/db] of the Redis that the gateways of
  // a fleet share; empty keeps everything in the gateway's memory.
  std::string redis_url;
  // A JWK Set file of verification keys chosen by a token's "kid"; empty
  // for none. Read again on SIGHUP and whenever it changes.
  std::string token_jwks_file;
  // When not empty, the audience every token's "aud" must name.
  std::string token_audience;
  // Seconds of clock difference allowed to "exp", "nbf" and "iat".
  std::uint32_t token_leeway_sec = 0;
  // Milliseconds between the pings of a WebSocket connection; the server
  // narrows it to 100..600000.
  std::uint32_t ws_ping_interval = 0;
  // The append-only file of the trading requests' audit lines; empty for
  // none.
  std::string audit_file;
  // Where a gateway without Redis keeps the token revocations across its
  // restarts; empty for nowhere (revocation is then refused).
  std::string revocation_file;
  // host:port,... of the sentinels that watch the Redis master of that
  // name; both or neither. With them, redis_url gives only the user, the
  // password and the database.
  std::string redis_sentinels;
  std::string redis_sentinel_master;
  // Replicas a claim or a settle of an idempotency key must reach (WAIT),
  // at most as many as the master has connected; 0 waits for none. And how
  // long it waits for them, in milliseconds.
  std::uint32_t redis_wait_replicas = 0;
  std::uint32_t redis_wait_timeout = 0;
};

// Reads the environment. A variable that is absent, empty or holds a value
// its type refuses is "not given": a required one throws std::runtime_error
// "<NAME> is not set" (the first one in a fixed order), an optional one takes
// its default. Sentinels given without the master's name (or the other way
// round), or not as a list of host:port, throw std::runtime_error naming
// the variable.
config load_config();

// Writes every setting to the process logger, one info line each: the
// seventeen original settings first, then those added since; the password,
// the token key and the password in the Redis address show only as one "*"
// per byte.
void print_config(const config& settings);

}  // namespace korvex
