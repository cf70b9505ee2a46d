// Key sets in the real service: keys chosen by "kid" from a JWK Set file,
// rotated by editing that file while the service runs, and the algorithms
// a token can not choose for itself.

#include <signal.h>
#include <stdlib.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/process.h"
#include "support/service_environment.h"
#include "support/wait_until.h"
#include "support/ws_client.h"
#include "test_keys.h"
#include "test_tokens.h"

namespace {

using namespace std::chrono_literals;
using nlohmann::json;

constexpr auto deadline = 60s;
// The service's own issuer and key (service_environment).
const std::string issuer = "korvex-test";
const std::string configured_key = "korvex-test-key";
const std::string old_secret = "old-secret-0123456789";
const std::string new_secret = "new-secret-0123456789";

std::string token(const std::string& key, const std::string& kid, const std::string& algorithm = "HS256") {
  return test::signed_token({{"iss", issuer}, {"login", "10001"}}, key, algorithm, kid);
}

class token_keys_service : public testing::Test {
 protected:
  void SetUp() override {
    // mkdtemp replaces the trailing XXXXXX in place, so it needs the writable buffer of a
    // std::string rather than a literal; a null result fails the setup before any service starts.
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-key-service-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
    // The key file exists before the service starts and holds two HMAC keys, "old" and "new", plus
    // the RSA and EC public keys that later cases name as "rsa-1" and "ec-1".
    write_keys(
        {test::oct_jwk("old", old_secret), test::oct_jwk("new", new_secret), test::rsa_key().jwk, test::ec_key().jwk});
    auto environment = korvex::test::good_start_environment(port_, folder_ / "data");
    // The service reads its key set from this path, which is the same file the tests later rewrite
    // while it runs.
    environment["KORVEX_TOKEN_JWKS_FILE"] = keys_file().string();
    service_ = std::make_unique<korvex::test::process>(korvex::test::built_program("korvex"),
                                                       std::vector<std::string>{}, environment);
    // Seeing the WebSocket path in the output is taken as a sign of start-up; the loop below then
    // waits until HTTP actually answers.
    ASSERT_TRUE(service_->wait_for_output("/v1/ws", deadline)) << service_->output() << service_->errors();
    ASSERT_TRUE(korvex::test::wait_until([&] {
      try {
        // Any status counts here, even a refusal of the missing token; a thrown error, such as a
        // refused connection, means the port is not listening yet.
        return status_of("") > 0;
      } catch (const std::exception&) {
        return false;
      }
    })) << service_->output();
  }
  void TearDown() override {
    // The process is released before its folder is removed, since that folder holds both its data
    // and the key file it reads.
    service_.reset();
    std::filesystem::remove_all(folder_);
  }

  std::filesystem::path keys_file() const { return folder_ / "keys.json"; }
  // Written beside and moved over the file, as deployment tools do.
  void write_keys(const std::vector<json>& keys) const { write_file(json{{"keys", keys}}.dump()); }
  // The stream is a temporary, so it is flushed and closed at the end of its own statement, before
  // the rename; on one filesystem the rename replaces keys.json in one step, so the service never
  // reads a half-written file.
  void write_file(const std::string& text) const {
    std::ofstream(folder_ / "keys.next", std::ios::trunc) << text;
    std::filesystem::rename(folder_ / "keys.next", keys_file());
  }

  unsigned status_of(const std::string& bearer) const {
    korvex::test::header_list headers;
    // An empty bearer sends no Authorization header at all, which the readiness check in SetUp
    // relies on.
    if (!bearer.empty()) headers.emplace_back("Authorization", "Bearer " + bearer);
    return korvex::test::http_request("127.0.0.1", port_, "GET", "/v1/ping", headers, {}, {false, 10s}).status;
  }

  // Chosen when the fixture is constructed, before SetUp, which passes the same port to the
  // service and to every request.
  const std::uint16_t port_ = korvex::test::free_loopback_port();
  std::filesystem::path folder_;
  std::unique_ptr<korvex::test::process> service_;
};

TEST_F(token_keys_service, a_removed_key_is_refused_without_a_restart_while_the_others_stay_valid) {
  const std::string old_token = token(old_secret, "old");
  const std::string new_token = token(new_secret, "new");
  // With no "kid" the token is checked against the key the service was started with, and not
  // against the file.
  const std::string unnamed_token = token(configured_key, "");
  EXPECT_EQ(status_of(old_token), 204u);
  EXPECT_EQ(status_of(new_token), 204u);
  EXPECT_EQ(status_of(unnamed_token), 204u);

  // Only "new" is left in the file; the configured key does not come from it, so the unnamed token
  // should keep passing.
  write_keys({test::oct_jwk("new", new_secret)});
  const auto removed = std::chrono::steady_clock::now();
  unsigned new_refusals = 0;
  // Polls until the old token is refused, and counts each refusal of the new token along the way;
  // that count must stay zero, so a reload never leaves a moment without the kept key.
  EXPECT_TRUE(korvex::test::wait_until(
      [&] {
        if (status_of(new_token) != 204u) ++new_refusals;
        return status_of(old_token) == 403u;
      },
      10s));
  // Records how many milliseconds the service took to notice the rewritten file, for the test
  // report.
  RecordProperty(
      "refused_after_ms",
      static_cast<int>(
          std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - removed).count()));
  EXPECT_EQ(new_refusals, 0u);
  EXPECT_EQ(status_of(new_token), 204u);
  EXPECT_EQ(status_of(unnamed_token), 204u);
  // A zero wait that reports no exit means the same process is still running, so no restart was
  // needed.
  EXPECT_FALSE(service_->wait_for_exit(0ms)) << "the service restarted or ended";
}

TEST_F(token_keys_service, a_hangup_with_a_broken_file_keeps_the_keys_and_the_service) {
  // Truncated JSON that cannot be parsed as a key set.
  write_file("{\"keys\": [{\"kty\": \"oct\"");
  service_->send_signal(SIGHUP);
  // The service must log that it keeps its previous keys, and the old token must still pass after
  // the failed reload.
  ASSERT_TRUE(service_->wait_for_output("the previous keys stay", deadline)) << service_->output();
  EXPECT_EQ(status_of(token(old_secret, "old")), 204u);
  EXPECT_FALSE(service_->wait_for_exit(0ms)) << service_->output();

  write_keys({test::oct_jwk("new", new_secret)});
  service_->send_signal(SIGHUP);
  // A valid file and a second SIGHUP then drop "old", showing that the broken file did not stop
  // later reloads.
  EXPECT_TRUE(korvex::test::wait_until([&] { return status_of(token(old_secret, "old")) == 403u; }, 10s));
}

TEST_F(token_keys_service, public_keys_verify_their_own_algorithm_only) {
  const json claims = {{"iss", issuer}, {"login", "10001"}};
  const struct {
    const char* what;
    std::string token;
    unsigned status;
  } cases[] = {
      {"RS256", token(test::rsa_key().private_pem, "rsa-1", "RS256"), 204},
      {"ES256", token(test::ec_key().private_pem, "ec-1", "ES256"), 204},
      {"HS256 keyed with the RSA public key", token(test::rsa_key().public_pem, "rsa-1"), 403},
      {"the same without kid", token(test::rsa_key().public_pem, ""), 403},
      {"ES256 naming the RSA key", token(test::ec_key().private_pem, "rsa-1", "ES256"), 403},
      {"alg none", test::unsigned_token({{"alg", "none"}, {"kid", "rsa-1"}}, claims), 403},
  };
  // Each case is sent as its own request; the case name labels any failure.
  for (const auto& c : cases) {
    EXPECT_EQ(status_of(c.token), c.status) << c.what;
  }
}

// The WebSocket verifies with the same keys, and a read-only token may
// stream: a refused registration is closed at once, an accepted one stays.
TEST_F(token_keys_service, a_read_only_token_of_the_key_set_registers_on_the_websocket) {
  // A read-only scope must not stop a token from registering for streaming.
  const json read_only = {{"iss", issuer}, {"login", "10001"}, {"scope", "read"}};
  const struct {
    const char* what;
    std::string token;
    bool kept;
  } cases[] = {
      {"ES256, read only", test::signed_token(read_only, test::ec_key().private_pem, "ES256", "ec-1"), true},
      {"under a key not in the set", test::signed_token(read_only, "not-a-key-of-ours", "HS256", "new"), false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    // A fresh connection for each case, so a close in one case cannot affect the next.
    korvex::test::ws_client client("127.0.0.1", port_, "/v1/ws");
    client.send_text(json{{"token", c.token}, {"symbols", {"EURUSD"}}}.dump());
    // wait_closed reports whether the server closed; a kept registration must still be open after
    // 2s, while a refused one must be closed within the deadline.
    EXPECT_EQ(client.wait_closed(c.kept ? 2s : deadline), !c.kept);
  }
}

}  // namespace
