/*
 * Tests load_config and print_config against the process environment. The fixture's
 * environment_guard clears every KORVEX_ variable, in any letter case, before each test and
 * restores the saved ones afterwards. prepare then sets the six required variables and applies the
 * case's own edits on top. load_error turns a thrown std::runtime_error into its message, or
 * returns "(loaded)". Most tests run a table of rows in a loop under SCOPED_TRACE, so a failure
 * names its row.
 */
#include "app/config.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <functional>
#include <optional>
#include <stdexcept>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "environment_guard.h"
#include "support/log_capture.h"

namespace korvex {
namespace {

using edits = std::vector<std::pair<std::string, std::optional<std::string>>>;

// The six variables load_config needs. With only these set, it loads and every other field takes
// its default, as the defaults test shows.
const edits required_set = {
    {"KORVEX_HTTP_PORT", "8080"},       {"KORVEX_MT5_ADDR", "127.0.0.1:443"}, {"KORVEX_MT5_LOGIN", "1000"},
    {"KORVEX_MT5_PASSWORD", "manager"}, {"KORVEX_TOKEN_ISSUER", "issuer"},    {"KORVEX_TOKEN_KEY", "key"},
};

// Each TEST_F gets a new fixture, so the guard's clear-and-restore brackets every test separately.
class config_test : public testing::Test {
 protected:
  // Every required variable valid, then the case's own changes on top.
  static void prepare(const edits& changes) {
    // The required set goes first so a case's edits can override or remove any of them. An empty
    // optional reaches environment_guard::apply and is unset.
    for (const auto& [name, value] : required_set) {
      test::environment_guard::apply(name, value);
    }
    // Only the six required names are reset here. Any other variable set by an earlier call stays
    // set until something changes it.
    for (const auto& [name, value] : changes) {
      test::environment_guard::apply(name, value);
    }
  }

  // Only std::runtime_error is caught. Any other exception escapes and fails the test as an error
  // rather than as a mismatch.
  static std::string load_error(const edits& changes) {
    prepare(changes);
    try {
      load_config();
    } catch (const std::runtime_error& error) {
      return error.what();
    }
    return "(loaded)";
  }

  // Built before each test body runs; its destructor removes whatever the test set and writes back
  // the variables saved at construction.
  test::environment_guard environment_;
};

// Unsigned arithmetic: with 8 hardware threads this gives 7. hardware_concurrency may return 0,
// and then the result wraps to 4294967295.
std::uint32_t hardware_default() { return static_cast<std::uint32_t>(std::thread::hardware_concurrency()) - 1U; }

// A value that does not read strictly reports the same "is not set" message as an absent one. When
// several are missing, the first in the order of required_set is named.
TEST_F(config_test, a_required_variable_not_given_names_the_first_one_in_order) {
  // An empty optional, so apply unsets the variable instead of setting it to an empty string.
  const std::optional<std::string> absent;
  // Rows: 70000 exceeds 65535; hex, a sign or trailing letters are refused. 2^63 is refused even
  // though it fits in 64 unsigned bits. Names are matched case-sensitively. An empty password or
  // key counts as unset. A key may be absent when a non-empty key file name is given.
  const struct {
    const char* what;
    edits changes;
    const char* message;
  } cases[] = {
      {"port too large for 16 bits", {{"KORVEX_HTTP_PORT", "70000"}}, "KORVEX_HTTP_PORT is not set"},
      {"port with trailing letters", {{"KORVEX_HTTP_PORT", "8080x"}}, "KORVEX_HTTP_PORT is not set"},
      {"port in hexadecimal", {{"KORVEX_HTTP_PORT", "0x1F90"}}, "KORVEX_HTTP_PORT is not set"},
      {"negative port", {{"KORVEX_HTTP_PORT", "-1"}}, "KORVEX_HTTP_PORT is not set"},
      {"port of white space only", {{"KORVEX_HTTP_PORT", "  "}}, "KORVEX_HTTP_PORT is not set"},
      {"negative login", {{"KORVEX_MT5_LOGIN", "-5"}}, "KORVEX_MT5_LOGIN is not set"},
      {"login above the signed 64-bit range",
       {{"KORVEX_MT5_LOGIN", "9223372036854775808"}},
       "KORVEX_MT5_LOGIN is not set"},
      {"login above 64 bits", {{"KORVEX_MT5_LOGIN", "18446744073709551616"}}, "KORVEX_MT5_LOGIN is not set"},
      {"address only in lower case",
       {{"KORVEX_MT5_ADDR", absent}, {"korvex_mt5_addr", "127.0.0.1:443"}},
       "KORVEX_MT5_ADDR is not set"},
      {"empty password", {{"KORVEX_MT5_PASSWORD", ""}}, "KORVEX_MT5_PASSWORD is not set"},
      {"empty token key", {{"KORVEX_TOKEN_KEY", ""}}, "KORVEX_TOKEN_KEY is not set"},
      {"token key absent beside a key file",
       {{"KORVEX_TOKEN_KEY", absent}, {"KORVEX_TOKEN_JWKS_FILE", "/etc/korvex/keys.json"}},
       "(loaded)"},
      {"token key absent beside an empty key file name",
       {{"KORVEX_TOKEN_KEY", absent}, {"KORVEX_TOKEN_JWKS_FILE", ""}},
       "KORVEX_TOKEN_KEY is not set"},
      {"issuer and key absent",
       {{"KORVEX_TOKEN_ISSUER", absent}, {"KORVEX_TOKEN_KEY", absent}},
       "KORVEX_TOKEN_ISSUER is not set"},
      {"every required variable absent",
       {{"KORVEX_HTTP_PORT", absent},
        {"KORVEX_MT5_ADDR", absent},
        {"KORVEX_MT5_LOGIN", absent},
        {"KORVEX_MT5_PASSWORD", absent},
        {"KORVEX_TOKEN_ISSUER", absent},
        {"KORVEX_TOKEN_KEY", absent}},
       "KORVEX_HTTP_PORT is not set"},
  };
  // Rows share one environment. The JWKS file name set in the "key file" rows stays set, as the
  // empty name, into the rows after them.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // Every row calls prepare again, so a required variable removed by one row is back in the
    // next.
    EXPECT_EQ(load_error(c.changes), c.message);
  }
}

// Optional values take the same strict reading as required ones, but a refused value gives the
// field's default instead of an error.
TEST_F(config_test, values_are_read_strictly_and_a_refused_optional_value_takes_its_default) {
  using field = std::function<std::string(const config&)>;
  // Each reader turns one field into a string so rows for fields of different types fit in one
  // table.
  const field port = [](const config& c) { return std::to_string(c.http_port); };
  const field login = [](const config& c) { return std::to_string(c.mt5_login); };
  const field debug = [](const config& c) { return c.debug_mode ? "true" : "false"; };
  const field timeout = [](const config& c) { return std::to_string(c.mt5_conn_timeout); };
  const field threads = [](const config& c) { return std::to_string(c.http_num_threads); };
  const field address = [](const config& c) { return c.http_addr; };
  const field leeway = [](const config& c) { return std::to_string(c.token_leeway_sec); };
  // Computed once, before the rows run; the same expression the defaults test uses.
  const std::string thread_default = std::to_string(hardware_default());
  const struct {
    const char* variable;
    const char* value;
    field read;
    std::string expected;
  } cases[] = {
      {"KORVEX_HTTP_PORT", " 8080 ", port, "8080"},
      {"KORVEX_HTTP_PORT", "\t443\n", port, "443"},
      {"KORVEX_HTTP_PORT", "+65535", port, "65535"},
      {"KORVEX_MT5_LOGIN", "9223372036854775807", login, "9223372036854775807"},
      {"KORVEX_DEBUG_MODE", "1", debug, "true"},
      {"KORVEX_DEBUG_MODE", "true", debug, "true"},
      {"KORVEX_DEBUG_MODE", "true \t", debug, "true"},
      {"KORVEX_DEBUG_MODE", "1 ", debug, "true"},
      {"KORVEX_DEBUG_MODE", "TRUE", debug, "false"},
      {"KORVEX_DEBUG_MODE", "yes", debug, "false"},
      {"KORVEX_DEBUG_MODE", "on", debug, "false"},
      {"KORVEX_DEBUG_MODE", "2", debug, "false"},
      {"KORVEX_DEBUG_MODE", "truex", debug, "false"},
      {"KORVEX_MT5_CONN_TIMEOUT", "-1", timeout, "5000"},
      {"KORVEX_MT5_CONN_TIMEOUT", "abc", timeout, "5000"},
      {"KORVEX_MT5_CONN_TIMEOUT", "", timeout, "5000"},
      {"KORVEX_MT5_CONN_TIMEOUT", "250", timeout, "250"},
      {"KORVEX_HTTP_NUM_THREADS", "abc", threads, thread_default},
      {"KORVEX_HTTP_NUM_THREADS", "4294967296", threads, thread_default},
      {"KORVEX_HTTP_NUM_THREADS", "4294967295", threads, "4294967295"},
      {"KORVEX_HTTP_NUM_THREADS", "0", threads, "0"},
      {"KORVEX_HTTP_ADDR", "", address, "0.0.0.0"},
      {"KORVEX_HTTP_ADDR", " 127.0.0.1 ", address, " 127.0.0.1 "},
      {"KORVEX_TOKEN_LEEWAY_SEC", "-5", leeway, "0"},
      {"KORVEX_TOKEN_LEEWAY_SEC", "30", leeway, "30"},
  };
  for (const auto& c : cases) {
    // The trace shows the variable and its quoted value, so white-space rows are told apart.
    SCOPED_TRACE(std::string{c.variable} + "=\"" + c.value + "\"");
    prepare({{c.variable, c.value}});
    // load_config is called without load_error, so a row whose value made it throw fails as an
    // uncaught exception.
    EXPECT_EQ(c.read(load_config()), c.expected);
    // Optional variables are not reset by prepare, so each row's variable is removed here before
    // the next row sets another.
    test::environment_guard::apply(c.variable, std::nullopt);
  }
}

// The unknown KORVEX_ variable must not change any field or make the load fail.
TEST_F(config_test, only_the_required_variables_give_every_default) {
  prepare({{"KORVEX_UNKNOWN_SETTING", "ignored"}});
  const config c = load_config();
  EXPECT_FALSE(c.debug_mode);
  EXPECT_EQ(c.http_addr, "0.0.0.0");
  EXPECT_EQ(c.http_port, 8080);
  // Compared with the same hardware-based value as the table rows, not a fixed number.
  EXPECT_EQ(c.http_num_threads, hardware_default());
  EXPECT_EQ(c.http_server_name, "korvex");
  EXPECT_EQ(c.http_cors_origin, "*");
  EXPECT_EQ(c.http_crt_filename, "");
  EXPECT_EQ(c.http_key_filename, "");
  EXPECT_EQ(c.http_max_connections, 1024U);
  EXPECT_EQ(c.http_read_threads, 2U);
  EXPECT_EQ(c.http_read_queue, 64U);
  EXPECT_EQ(c.mt5_addr, "127.0.0.1:443");
  EXPECT_EQ(c.mt5_login, 1000U);
  EXPECT_EQ(c.mt5_password, "manager");
  EXPECT_EQ(c.mt5_data_folder, "./data");
  EXPECT_EQ(c.mt5_conn_timeout, 5000U);
  EXPECT_EQ(c.mt5_request_timeout, 30000U);
  EXPECT_EQ(c.mt5_entity_trottling_time, 1000U);
  EXPECT_EQ(c.mt5_tick_trottling_time, 1000U);
  EXPECT_EQ(c.token_issuer, "issuer");
  EXPECT_EQ(c.token_key, "key");
  EXPECT_EQ(c.rate_trades_per_sec, 50U);
  EXPECT_EQ(c.rate_trades_burst, 100U);
  EXPECT_EQ(c.rate_reads_per_sec, 500U);
  EXPECT_EQ(c.rate_reads_burst, 1000U);
  EXPECT_EQ(c.rate_address_per_sec, 2000U);
  EXPECT_EQ(c.rate_address_burst, 4000U);
  EXPECT_EQ(c.metrics_addr, "");
  EXPECT_EQ(c.redis_url, "");
  EXPECT_EQ(c.token_jwks_file, "");
  EXPECT_EQ(c.token_audience, "");
  EXPECT_EQ(c.token_leeway_sec, 0U);
  EXPECT_EQ(c.ws_ping_interval, 20000U);
  EXPECT_EQ(c.audit_file, "");
  EXPECT_EQ(c.revocation_file, "");
  EXPECT_EQ(c.redis_sentinels, "");
  EXPECT_EQ(c.redis_sentinel_master, "");
  EXPECT_EQ(c.redis_wait_replicas, 1U);
  EXPECT_EQ(c.redis_wait_timeout, 100U);
}

// Sentinels and master name must both be set and non-empty, or both absent. Each comma-separated
// item must be host:port.
TEST_F(config_test, sentinels_come_with_the_masters_name_as_a_list_of_host_and_port) {
  const std::optional<std::string> absent;
  // Reported when either variable is missing or the master name is empty.
  const char* const together = "KORVEX_REDIS_SENTINELS and KORVEX_REDIS_SENTINEL_MASTER go together: one is not set";
  const char* const unreadable = "KORVEX_REDIS_SENTINELS is not a comma-separated list of host:port";
  // The bracketed IPv6 item is accepted. A missing port, a trailing empty item, a semicolon
  // separator or a URL scheme are refused.
  const struct {
    std::optional<std::string> sentinels;
    std::optional<std::string> master;
    const char* outcome;
  } cases[] = {
      {absent, absent, "(loaded)"},
      {"10.0.0.1:26379,10.0.0.2:26379,[::1]:26380", "korvex", "(loaded)"},
      {"10.0.0.1:26379", absent, together},
      {"10.0.0.1:26379", "", together},
      {absent, "korvex", together},
      {"10.0.0.1", "korvex", unreadable},
      {"10.0.0.1:26379,", "korvex", unreadable},
      {"10.0.0.1:26379;10.0.0.2:26379", "korvex", unreadable},
      {"redis://10.0.0.1:26379", "korvex", unreadable},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.sentinels.value_or("(absent)") + " / " + c.master.value_or("(absent)"));
    // Both variables are passed in every row, absent ones as empty optionals, so no row inherits
    // an earlier row's value.
    EXPECT_EQ(load_error({{"KORVEX_REDIS_SENTINELS", c.sentinels}, {"KORVEX_REDIS_SENTINEL_MASTER", c.master}}),
              c.outcome);
  }
}

// Each variable gets a distinct value, so a value shown under the wrong field name fails.
TEST_F(config_test, every_variable_reaches_its_own_field_and_prints_with_secrets_masked) {
  // The token key is four bytes but three characters, and its mask below has four stars. The mask
  // follows the byte count.
  prepare({
      {"KORVEX_DEBUG_MODE", "true"},
      {"KORVEX_HTTP_ADDR", "127.0.0.1"},
      {"KORVEX_HTTP_PORT", "8443"},
      {"KORVEX_HTTP_NUM_THREADS", "6"},
      {"KORVEX_HTTP_SERVER_NAME", "gate {0}"},
      {"KORVEX_HTTP_CORS_ORIGIN", "https://example.test"},
      {"KORVEX_HTTP_CRT_FILENAME", "/tls/cert.pem"},
      {"KORVEX_HTTP_KEY_FILENAME", "/tls/key.pem"},
      {"KORVEX_HTTP_MAX_CONNECTIONS", "300"},
      {"KORVEX_HTTP_READ_THREADS", "3"},
      {"KORVEX_HTTP_READ_QUEUE", "0"},
      {"KORVEX_MT5_ADDR", "10.0.0.5:443"},
      {"KORVEX_MT5_LOGIN", "77"},
      {"KORVEX_MT5_PASSWORD", "secret12"},
      {"KORVEX_MT5_DATA_FOLDER", "/var/korvex"},
      {"KORVEX_MT5_CONN_TIMEOUT", "3000"},
      {"KORVEX_MT5_REQUEST_TIMEOUT", "4000"},
      {"KORVEX_MT5_ENTITY_TROTTLING_TIME", "200"},
      {"KORVEX_MT5_TICK_TROTTLING_TIME", "100"},
      {"KORVEX_TOKEN_ISSUER", "korvex-demo"},
      {"KORVEX_TOKEN_KEY", "k\xc3\xa9y"},  // three characters, four bytes
      {"KORVEX_RATE_TRADES_PER_SEC", "5"},
      {"KORVEX_RATE_TRADES_BURST", "6"},
      {"KORVEX_RATE_READS_PER_SEC", "7"},
      {"KORVEX_RATE_READS_BURST", "8"},
      {"KORVEX_RATE_ADDRESS_PER_SEC", "0"},
      {"KORVEX_RATE_ADDRESS_BURST", "9"},
      {"KORVEX_METRICS_ADDR", "127.0.0.1:9100"},
      {"KORVEX_REDIS_URL", "redis://:pa55@cache:6380/2"},
      {"KORVEX_TOKEN_JWKS_FILE", "/etc/korvex/keys.json"},
      {"KORVEX_TOKEN_AUDIENCE", "korvex-api"},
      {"KORVEX_TOKEN_LEEWAY_SEC", "15"},
      {"KORVEX_WS_PING_INTERVAL", "1500"},
      {"KORVEX_AUDIT_FILE", "/var/log/korvex/audit.log"},
      {"KORVEX_REVOCATION_FILE", "/var/korvex/revoked.json"},
      {"KORVEX_REDIS_SENTINELS", "10.0.0.7:26379,10.0.0.8:26379"},
      {"KORVEX_REDIS_SENTINEL_MASTER", "korvex-main"},
      {"KORVEX_REDIS_WAIT_REPLICAS", "2"},
      {"KORVEX_REDIS_WAIT_TIMEOUT", "250"},
  });
  // The capture is created after load_config's input is set and before print_config runs, so
  // lines() holds that call's output.
  test::log_capture log;
  print_config(load_config());
  // ElementsAre needs the exact count and order. The older settings come first, from debug_mode to
  // token_key, then the rest. Only the Redis password is masked inside the URL, and braces in a
  // value come out as written.
  EXPECT_THAT(log.lines(),
              testing::ElementsAre(
                  "[info] debug_mode: true", "[info] http_addr: 127.0.0.1", "[info] http_port: 8443",
                  "[info] http_num_threads: 6", "[info] http_server_name: gate {0}",
                  "[info] http_cors_origin: https://example.test", "[info] http_crt_filename: /tls/cert.pem",
                  "[info] http_key_filename: /tls/key.pem", "[info] mt5_addr: 10.0.0.5:443", "[info] mt5_login: 77",
                  "[info] mt5_password: ********", "[info] mt5_data_folder: /var/korvex",
                  "[info] mt5_conn_timeout: 3000", "[info] mt5_entity_trottling_time: 200",
                  "[info] mt5_tick_trottling_time: 100", "[info] token_issuer: korvex-demo", "[info] token_key: ****",
                  "[info] http_max_connections: 300", "[info] http_read_threads: 3", "[info] http_read_queue: 0",
                  "[info] mt5_request_timeout: 4000", "[info] rate_trades_per_sec: 5", "[info] rate_trades_burst: 6",
                  "[info] rate_reads_per_sec: 7", "[info] rate_reads_burst: 8", "[info] rate_address_per_sec: 0",
                  "[info] rate_address_burst: 9", "[info] metrics_addr: 127.0.0.1:9100",
                  "[info] redis_url: redis://:****@cache:6380/2", "[info] token_jwks_file: /etc/korvex/keys.json",
                  "[info] token_audience: korvex-api", "[info] token_leeway_sec: 15", "[info] ws_ping_interval: 1500",
                  "[info] audit_file: /var/log/korvex/audit.log", "[info] revocation_file: /var/korvex/revoked.json",
                  "[info] redis_sentinels: 10.0.0.7:26379,10.0.0.8:26379", "[info] redis_sentinel_master: korvex-main",
                  "[info] redis_wait_replicas: 2", "[info] redis_wait_timeout: 250"));
}

}  // namespace
}  // namespace korvex
