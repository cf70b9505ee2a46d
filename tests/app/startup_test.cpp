// Runs the real korvex executable and watches what it logs, serves and
// returns.

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <signal.h>
#include <stdlib.h>

#include <algorithm>
#include <chrono>
#include <cstdint>
#include <exception>
#include <filesystem>
#include <string>
#include <vector>

#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/service_environment.h"
#include "support/wait_until.h"

namespace korvex {
namespace {

using namespace std::chrono_literals;
using testing::Contains;
using testing::ElementsAre;
using testing::ElementsAreArray;
using testing::HasSubstr;
using testing::StartsWith;

// Generous: the machine may be loaded and the build instrumented.
constexpr auto deadline = 60s;

// A log line without its time stamp: "[level] message".
std::vector<std::string> log_entries(const test::process& service) {
  // For a line like "[T] [info] start korvex", the first "] " closes the time stamp, leaving
  // "[info] start korvex". Lines without "] " are kept whole.
  std::vector<std::string> entries;
  for (const auto& line : service.output_lines()) {
    const auto end_of_time = line.find("] ");
    entries.push_back(end_of_time == std::string::npos ? line : line.substr(end_of_time + 2));
  }
  return entries;
}

// Waits for the service to announce its addresses and then to answer an
// HTTP request (it opens its port only after the announcement): only then
// does it stop on a signal rather than die of it. Certificates are not
// checked: the tests make their own.
void expect_serving(test::process& service, std::uint16_t port, bool tls, const std::string& ws_url) {
  // ASSERT in a void helper returns only from the helper, so callers wrap it in
  // ASSERT_NO_FATAL_FAILURE to stop the test as well.
  ASSERT_TRUE(service.wait_for_output(ws_url, deadline)) << service.output() << service.errors();
  std::string failure;
  // Retries until the request succeeds or the deadline passes. A refused connection throws, and
  // the latest reason is kept in failure for the report.
  const bool answered = test::wait_until(
      [&] {
        try {
          // Any HTTP status counts, even an error one. The question is only whether the port
          // answers.
          return test::http_request("127.0.0.1", port, "GET", "/v1/ping", {}, {}, {tls, deadline}).status > 0;
        } catch (const std::exception& error) {
          failure = error.what();
          return false;
        }
      },
      deadline);
  EXPECT_TRUE(answered) << failure << "\n" << service.output();
}

class startup_test : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer from
    // pattern.data(). It returns null on failure.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-startup-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override {
    // The error_code form keeps a failed cleanup from throwing out of TearDown.
    std::error_code ignored;
    std::filesystem::remove_all(folder_, ignored);
  }

  test::environment_map good_environment(std::uint16_t port) const {
    return test::good_start_environment(port, folder_ / "data");
  }

  // A self-signed certificate and its key, made for this test.
  void make_certificate() const {
    // A P-256 key, stored without a passphrase (-nodes), and a certificate for localhost valid for
    // one day. Both are written into the test's temporary folder.
    test::process openssl{
        "openssl",
        {"req", "-x509", "-newkey", "ec", "-pkeyopt", "ec_paramgen_curve:prime256v1", "-nodes", "-days", "1", "-subj",
         "/CN=localhost", "-keyout", key_file().string(), "-out", certificate_file().string()},
        test::inherited_environment()};
    ASSERT_EQ(openssl.wait_for_exit(deadline), 0) << openssl.errors();
  }
  std::filesystem::path certificate_file() const { return folder_ / "cert.pem"; }
  std::filesystem::path key_file() const { return folder_ / "key.pem"; }

  static std::filesystem::path korvex() { return test::built_program("korvex"); }

  std::filesystem::path folder_;
};

// Exactly two lines are expected: the configuration is neither printed nor served once the load
// fails. The unknown argument changes nothing.
TEST_F(startup_test, a_configuration_that_does_not_load_logs_only_why_and_exits_with_1) {
  auto environment = good_environment(test::free_loopback_port());
  // Removing the token key, with no key file given, is enough to make the load fail.
  environment.erase("KORVEX_TOKEN_KEY");
  test::process service{korvex(), {"--ignored-argument"}, environment};
  ASSERT_EQ(service.wait_for_exit(deadline), 1);
  EXPECT_THAT(log_entries(service),
              ElementsAre("[info] start korvex", "[critical] config load error: KORVEX_TOKEN_KEY is not set"));
}

// The process must exit with 0 after the signal and must have logged the API URL before the
// WebSocket URL.
TEST_F(startup_test, serves_on_its_port_and_stops_cleanly_on_a_signal) {
  make_certificate();
  // HTTPS is used only when both files are named. A certificate alone still gives plain HTTP.
  const struct {
    const char* what;
    bool certificate;
    bool key;
    int signal;
    const char* scheme;
  } cases[] = {
      {"plain, SIGTERM", false, false, SIGTERM, "http"},
      {"plain, SIGINT", false, false, SIGINT, "http"},
      {"only a certificate named", true, false, SIGTERM, "http"},
      {"certificate and key", true, true, SIGTERM, "https"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    const auto port = test::free_loopback_port();
    auto environment = good_environment(port);
    if (c.certificate) {
      environment["KORVEX_HTTP_CRT_FILENAME"] = certificate_file().string();
    }
    if (c.key) {
      environment["KORVEX_HTTP_KEY_FILENAME"] = key_file().string();
    }
    const std::string secure = std::string{c.scheme} == "https" ? "s" : "";
    const std::string address = "127.0.0.1:" + std::to_string(port);
    const std::string api_url = c.scheme + ("://" + address + "/v1");
    const std::string ws_url = "ws" + secure + "://" + address + "/v1/ws";

    test::process service{korvex(), {}, environment};
    ASSERT_NO_FATAL_FAILURE(expect_serving(service, port, !secure.empty(), ws_url));

    // Sent only after expect_serving has confirmed an answer; before that, the signal could kill
    // the process instead of stopping it.
    service.send_signal(c.signal);
    EXPECT_EQ(service.wait_for_exit(deadline), 0) << service.output() << service.errors();
    const auto entries = log_entries(service);
    const auto api_line = std::find(entries.begin(), entries.end(), "[info] " + api_url);
    ASSERT_NE(api_line, entries.end()) << service.output();
    // Other threads may log in between; the order is what counts.
    EXPECT_NE(std::find(api_line + 1, entries.end(), "[info] " + ws_url), entries.end()) << service.output();
  }
}

// The configuration lines must directly follow "start korvex" and "config loaded", in
// print_config's order.
TEST_F(startup_test, a_good_start_logs_the_whole_configuration_with_secrets_masked) {
  const auto port = test::free_loopback_port();
  test::process service{korvex(), {}, good_environment(port)};
  const std::string ws_url = "ws://127.0.0.1:" + std::to_string(port) + "/v1/ws";
  ASSERT_NO_FATAL_FAILURE(expect_serving(service, port, false, ws_url));
  service.send_signal(SIGTERM);
  ASSERT_EQ(service.wait_for_exit(deadline), 0);

  // Right after the load: the seventeen original settings together and in
  // their order, then the settings added since.
  const std::vector<std::string> original = {
      "[info] debug_mode: false",
      "[info] http_addr: 127.0.0.1",
      "[info] http_port: " + std::to_string(port),
      "[info] http_num_threads: 2",
      "[info] http_server_name: korvex",
      "[info] http_cors_origin: *",
      "[info] http_crt_filename: ",
      "[info] http_key_filename: ",
      "[info] mt5_addr: 127.0.0.1:443",
      "[info] mt5_login: 1000",
      "[info] mt5_password: *******",
      "[info] mt5_data_folder: " + (folder_ / "data").string(),
      "[info] mt5_conn_timeout: 5000",
      "[info] mt5_entity_trottling_time: 1000",
      "[info] mt5_tick_trottling_time: 1000",
      "[info] token_issuer: korvex-test",
      "[info] token_key: ***************",
  };
  const std::vector<std::string> added = {
      "[info] http_max_connections: 1024", "[info] http_read_threads: 2",    "[info] http_read_queue: 64",
      "[info] mt5_request_timeout: 30000", "[info] rate_trades_per_sec: 50", "[info] rate_trades_burst: 100",
      "[info] rate_reads_per_sec: 500",    "[info] rate_reads_burst: 1000",  "[info] rate_address_per_sec: 2000",
      "[info] rate_address_burst: 4000",   "[info] metrics_addr: ",          "[info] redis_url: ",
      "[info] token_jwks_file: ",          "[info] token_audience: ",        "[info] token_leeway_sec: 0",
  };
  std::vector<std::string> expected = {"[info] start korvex", "[info] config loaded"};
  expected.insert(expected.end(), original.begin(), original.end());
  expected.insert(expected.end(), added.begin(), added.end());
  const auto entries = log_entries(service);
  // Guards the slice below: without it, entries.begin() + expected.size() could run past the end.
  ASSERT_GE(entries.size(), expected.size()) << service.output();
  EXPECT_THAT(std::vector(entries.begin(), entries.begin() + expected.size()), ElementsAreArray(expected));
  EXPECT_THAT(service.output(), testing::Not(HasSubstr("korvex-test-key")));
}

// No "://" anywhere shows neither URL was announced. The TLS failure comes before the service
// reports any address.
TEST_F(startup_test, an_unusable_key_file_logs_the_tls_error_and_exits_with_1_before_any_address) {
  make_certificate();
  auto environment = good_environment(test::free_loopback_port());
  environment["KORVEX_HTTP_CRT_FILENAME"] = certificate_file().string();
  environment["KORVEX_HTTP_KEY_FILENAME"] = (folder_ / "missing-key.pem").string();
  test::process service{korvex(), {}, environment};
  ASSERT_EQ(service.wait_for_exit(deadline), 1) << service.output();
  EXPECT_THAT(log_entries(service), Contains(StartsWith("[critical] ssl error: ")));
  EXPECT_THAT(service.output(), testing::Not(HasSubstr("://")));
}

TEST_F(startup_test, an_audit_file_that_cannot_be_opened_stops_the_start) {
  auto environment = good_environment(test::free_loopback_port());
  // The folder does not exist, so the audit file cannot be created there.
  environment["KORVEX_AUDIT_FILE"] = (folder_ / "no-such-folder" / "audit.log").string();
  test::process service{korvex(), {}, environment};
  ASSERT_EQ(service.wait_for_exit(deadline), 1) << service.output();
  EXPECT_THAT(log_entries(service), Contains(StartsWith("[critical] cannot open the audit file ")));
}

TEST_F(startup_test, a_redis_address_that_cannot_be_read_stops_the_start_without_showing_its_password) {
  auto environment = good_environment(test::free_loopback_port());
  // The port is not a number, so the URL cannot be read. It is then masked whole: 27 stars for 27
  // characters, while a readable URL hides only its password.
  environment["KORVEX_REDIS_URL"] = "redis://:hunter2@cache:port";
  test::process service{korvex(), {}, environment};
  ASSERT_EQ(service.wait_for_exit(deadline), 1) << service.output();
  EXPECT_THAT(log_entries(service), Contains(StartsWith("[critical] redis url error: ")));
  EXPECT_THAT(log_entries(service), Contains("[info] redis_url: ***************************"));
  EXPECT_THAT(service.output(), testing::Not(HasSubstr("hunter2")));
}

TEST_F(startup_test, a_port_already_taken_logs_the_failure_and_exits_with_1) {
  // The listener holds the port for the whole test, so the service's own bind on it fails.
  const test::loopback_listener taken;
  test::process service{korvex(), {}, good_environment(taken.port())};
  ASSERT_EQ(service.wait_for_exit(deadline), 1) << service.output() << service.errors();
  EXPECT_THAT(log_entries(service), Contains(StartsWith("[critical] server error: ")));
}

}  // namespace
}  // namespace korvex
