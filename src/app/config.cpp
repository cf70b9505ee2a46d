/*
 * Builds the config from KORVEX_* environment variables and writes it to the log. Every read goes
 * through read_text, which treats an empty value as absent. The typed readers parse on top of it,
 * required turns an absent value into a std::runtime_error, and optional settings take a default
 * through value_or. load_config reads the required settings first, then the optional ones, and
 * checks the sentinel pair once both fields are in. print_config writes each field on its own
 * line, with the secrets shown as stars.
 */
#include "app/config.h"

#include <spdlog/spdlog.h>

#include <optional>
#include <stdexcept>
#include <string_view>
#include <thread>
#include <utility>

#include "app/setting_parsers.h"
#include "platform/environment.h"
#include "redis/sentinel.h"
#include "redis/url.h"

namespace korvex {
namespace {

// An empty value counts as not given: a required secret or address set to
// "" must stop the start rather than run with nothing in it.
std::optional<std::string> read_text(std::string_view name) {
  auto value = platform::find_environment_variable(name);
  if (value && value->empty()) {
    return std::nullopt;
  }
  return value;
}

template <typename T>
std::optional<T> read_unsigned(std::string_view name) {
  // Text that parse_unsigned refuses also gives std::nullopt, so a bad KORVEX_HTTP_PORT is
  // reported as "is not set" and a bad optional number quietly takes its default.
  const auto text = read_text(name);
  return text ? parse_unsigned<T>(*text) : std::nullopt;
}

std::optional<bool> read_bool(std::string_view name) {
  // As with numbers, text that parse_bool refuses gives no value, so such a KORVEX_DEBUG_MODE
  // leaves debug mode at its default of off.
  const auto text = read_text(name);
  return text ? parse_bool(*text) : std::nullopt;
}

template <typename T>
T required(std::optional<T> value, std::string_view name) {
  // The message uses the name passed in, not the variable that was read, so each caller passes the
  // same name twice; for the port it reads "KORVEX_HTTP_PORT is not set".
  if (!value) {
    throw std::runtime_error(std::string{name} + " is not set");
  }
  return std::move(*value);
}

// With 8 hardware threads this gives 7, which becomes the default of KORVEX_HTTP_NUM_THREADS.
std::uint32_t hardware_threads_but_one() {
  // Unsigned 32-bit on purpose: a platform that reports 0 yields the largest
  // value, which start-up narrows to the server's thread bounds.
  return static_cast<std::uint32_t>(std::thread::hardware_concurrency()) - 1U;
}

// Redis through sentinels needs both their addresses and the master's name.
void check_sentinels(const config& settings) {
  // Comparing the two emptinesses passes only when both are set or both are empty; a sentinel list
  // without a master name gives true != false and throws.
  if (settings.redis_sentinels.empty() != settings.redis_sentinel_master.empty()) {
    throw std::runtime_error("KORVEX_REDIS_SENTINELS and KORVEX_REDIS_SENTINEL_MASTER go together: one is not set");
  }
  // The list is parsed here only to refuse it early; the parsed endpoints are dropped and the
  // config keeps the text as given.
  if (!settings.redis_sentinels.empty() && !redis::parse_endpoints(settings.redis_sentinels)) {
    throw std::runtime_error("KORVEX_REDIS_SENTINELS is not a comma-separated list of host:port");
  }
}

// The mask keeps the length, so a 6-byte password prints as six stars.
std::string masked(const std::string& secret) { return std::string(secret.size(), '*'); }

// An address that cannot be read may hide a password anywhere in it.
std::string masked_redis_url(const std::string& text) {
  // A URL that parses is handed to redis::masked as parsed parts; one that does not parse is
  // starred byte for byte.
  const auto where = redis::parse_url(text);
  return where ? redis::masked(*where) : masked(text);
}

}  // namespace

// Either throws on the first missing required setting or a bad sentinel pair, or returns every
// field filled from its variable or its default.
config load_config() {
  config settings;
  // Required settings first, in this order, so that a start reports exactly
  // the first one missing and nothing else.
  settings.http_port = required(read_unsigned<std::uint16_t>("KORVEX_HTTP_PORT"), "KORVEX_HTTP_PORT");
  settings.mt5_addr = required(read_text("KORVEX_MT5_ADDR"), "KORVEX_MT5_ADDR");
  settings.mt5_login = required(read_unsigned<std::uint64_t>("KORVEX_MT5_LOGIN"), "KORVEX_MT5_LOGIN");
  settings.mt5_password = required(read_text("KORVEX_MT5_PASSWORD"), "KORVEX_MT5_PASSWORD");
  settings.token_issuer = required(read_text("KORVEX_TOKEN_ISSUER"), "KORVEX_TOKEN_ISSUER");
  // The key file is read before the key because it decides whether KORVEX_TOKEN_KEY is required:
  // with no file the key is required, with a file it is optional and becomes "" when absent.
  settings.token_jwks_file = read_text("KORVEX_TOKEN_JWKS_FILE").value_or("");
  // With a key file, the key is for tokens that name none of its keys.
  const auto token_key = read_text("KORVEX_TOKEN_KEY");
  settings.token_key =
      settings.token_jwks_file.empty() ? required(token_key, "KORVEX_TOKEN_KEY") : token_key.value_or("");

  settings.debug_mode = read_bool("KORVEX_DEBUG_MODE").value_or(false);
  settings.http_addr = read_text("KORVEX_HTTP_ADDR").value_or("0.0.0.0");
  // hardware_threads_but_one is called whether or not the variable is set, because value_or's
  // argument is always evaluated; its result is used only when the variable gives no value.
  settings.http_num_threads =
      read_unsigned<std::uint32_t>("KORVEX_HTTP_NUM_THREADS").value_or(hardware_threads_but_one());
  settings.http_server_name = read_text("KORVEX_HTTP_SERVER_NAME").value_or("korvex");
  settings.http_cors_origin = read_text("KORVEX_HTTP_CORS_ORIGIN").value_or("*");
  settings.http_crt_filename = read_text("KORVEX_HTTP_CRT_FILENAME").value_or("");
  settings.http_key_filename = read_text("KORVEX_HTTP_KEY_FILENAME").value_or("");
  settings.http_max_connections = read_unsigned<std::uint32_t>("KORVEX_HTTP_MAX_CONNECTIONS").value_or(1024);
  settings.http_read_threads = read_unsigned<std::uint32_t>("KORVEX_HTTP_READ_THREADS").value_or(2);
  settings.http_read_queue = read_unsigned<std::uint32_t>("KORVEX_HTTP_READ_QUEUE").value_or(64);
  settings.mt5_data_folder = read_text("KORVEX_MT5_DATA_FOLDER").value_or("./data");
  settings.mt5_conn_timeout = read_unsigned<std::uint32_t>("KORVEX_MT5_CONN_TIMEOUT").value_or(5000);
  settings.mt5_request_timeout = read_unsigned<std::uint32_t>("KORVEX_MT5_REQUEST_TIMEOUT").value_or(30000);
  settings.mt5_entity_trottling_time = read_unsigned<std::uint32_t>("KORVEX_MT5_ENTITY_TROTTLING_TIME").value_or(1000);
  settings.mt5_tick_trottling_time = read_unsigned<std::uint32_t>("KORVEX_MT5_TICK_TROTTLING_TIME").value_or(1000);
  settings.rate_trades_per_sec = read_unsigned<std::uint32_t>("KORVEX_RATE_TRADES_PER_SEC").value_or(50);
  settings.rate_trades_burst = read_unsigned<std::uint32_t>("KORVEX_RATE_TRADES_BURST").value_or(100);
  settings.rate_reads_per_sec = read_unsigned<std::uint32_t>("KORVEX_RATE_READS_PER_SEC").value_or(500);
  settings.rate_reads_burst = read_unsigned<std::uint32_t>("KORVEX_RATE_READS_BURST").value_or(1000);
  settings.rate_address_per_sec = read_unsigned<std::uint32_t>("KORVEX_RATE_ADDRESS_PER_SEC").value_or(2000);
  settings.rate_address_burst = read_unsigned<std::uint32_t>("KORVEX_RATE_ADDRESS_BURST").value_or(4000);
  settings.metrics_addr = read_text("KORVEX_METRICS_ADDR").value_or("");
  settings.redis_url = read_text("KORVEX_REDIS_URL").value_or("");
  settings.token_audience = read_text("KORVEX_TOKEN_AUDIENCE").value_or("");
  settings.token_leeway_sec = read_unsigned<std::uint32_t>("KORVEX_TOKEN_LEEWAY_SEC").value_or(0);
  settings.ws_ping_interval = read_unsigned<std::uint32_t>("KORVEX_WS_PING_INTERVAL").value_or(20000);
  settings.audit_file = read_text("KORVEX_AUDIT_FILE").value_or("");
  settings.revocation_file = read_text("KORVEX_REVOCATION_FILE").value_or("");
  settings.redis_sentinels = read_text("KORVEX_REDIS_SENTINELS").value_or("");
  settings.redis_sentinel_master = read_text("KORVEX_REDIS_SENTINEL_MASTER").value_or("");
  // Runs once both sentinel fields are read, so a mismatched pair stops the start with its own
  // message; the fields read after it are all optional and cannot throw.
  check_sentinels(settings);
  settings.redis_wait_replicas = read_unsigned<std::uint32_t>("KORVEX_REDIS_WAIT_REPLICAS").value_or(1);
  settings.redis_wait_timeout = read_unsigned<std::uint32_t>("KORVEX_REDIS_WAIT_TIMEOUT").value_or(100);
  return settings;
}

// Builds every line first, then logs them in the array's order. mt5_password and token_key appear
// only as stars, and an empty redis_url prints as empty instead of going through masked_redis_url.
void print_config(const config& settings) {
  // The seventeen settings the gateway has had from the start come first,
  // together and in their long-standing order, so that tools that read the
  // start-up log keep finding them where they always were; the settings
  // added since follow them.
  const std::pair<std::string_view, std::string> lines[] = {
      {"debug_mode", fmt::to_string(settings.debug_mode)},
      {"http_addr", settings.http_addr},
      {"http_port", fmt::to_string(settings.http_port)},
      {"http_num_threads", fmt::to_string(settings.http_num_threads)},
      {"http_server_name", settings.http_server_name},
      {"http_cors_origin", settings.http_cors_origin},
      {"http_crt_filename", settings.http_crt_filename},
      {"http_key_filename", settings.http_key_filename},
      {"mt5_addr", settings.mt5_addr},
      {"mt5_login", fmt::to_string(settings.mt5_login)},
      {"mt5_password", masked(settings.mt5_password)},
      {"mt5_data_folder", settings.mt5_data_folder},
      {"mt5_conn_timeout", fmt::to_string(settings.mt5_conn_timeout)},
      {"mt5_entity_trottling_time", fmt::to_string(settings.mt5_entity_trottling_time)},
      {"mt5_tick_trottling_time", fmt::to_string(settings.mt5_tick_trottling_time)},
      {"token_issuer", settings.token_issuer},
      {"token_key", masked(settings.token_key)},
      {"http_max_connections", fmt::to_string(settings.http_max_connections)},
      {"http_read_threads", fmt::to_string(settings.http_read_threads)},
      {"http_read_queue", fmt::to_string(settings.http_read_queue)},
      {"mt5_request_timeout", fmt::to_string(settings.mt5_request_timeout)},
      {"rate_trades_per_sec", fmt::to_string(settings.rate_trades_per_sec)},
      {"rate_trades_burst", fmt::to_string(settings.rate_trades_burst)},
      {"rate_reads_per_sec", fmt::to_string(settings.rate_reads_per_sec)},
      {"rate_reads_burst", fmt::to_string(settings.rate_reads_burst)},
      {"rate_address_per_sec", fmt::to_string(settings.rate_address_per_sec)},
      {"rate_address_burst", fmt::to_string(settings.rate_address_burst)},
      {"metrics_addr", settings.metrics_addr},
      {"redis_url", settings.redis_url.empty() ? "" : masked_redis_url(settings.redis_url)},
      {"token_jwks_file", settings.token_jwks_file},
      {"token_audience", settings.token_audience},
      {"token_leeway_sec", fmt::to_string(settings.token_leeway_sec)},
      {"ws_ping_interval", fmt::to_string(settings.ws_ping_interval)},
      {"audit_file", settings.audit_file},
      {"revocation_file", settings.revocation_file},
      {"redis_sentinels", settings.redis_sentinels},
      {"redis_sentinel_master", settings.redis_sentinel_master},
      {"redis_wait_replicas", fmt::to_string(settings.redis_wait_replicas)},
      {"redis_wait_timeout", fmt::to_string(settings.redis_wait_timeout)},
  };
  // One info line per setting in the form "name: value", for example "http_port: 8080", or
  // "mt5_password: ******" for a 6-byte password.
  for (const auto& [name, value] : lines) {
    spdlog::info("{}: {}", name, value);
  }
}

}  // namespace korvex
