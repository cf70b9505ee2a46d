// A registration lasts only as long as its token would still be accepted:
// it ends like an expired one when the token is revoked or its key leaves
// the key set, and its expiry honours the leeway, while the registrations
// of other tokens go on.

#include "streaming_service.h"

#include "http/base64url.h"
#include "http/sign_token.h"
#include "http/verify_token.h"
#include "support/http_client.h"
#include "support/loopback_port.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>

#include <unistd.h>

namespace korvex::test {
namespace {

// Issuer that every token in this suite is signed with through `token`.
const char* const issuer = "korvex-test";
// Seconds handed to the service as KORVEX_TOKEN_LEEWAY_SEC; the expiry test waits three seconds
// past "exp", which must stay inside this.
constexpr std::int64_t leeway = 10;

// A symmetric ("oct") key-set entry named `kid`, whose "k" is the secret's bytes in base64url.
std::string oct_key(const std::string& kid, const std::string& secret) {
  const auto k = api::base64url_encode(reinterpret_cast<const unsigned char*>(secret.data()), secret.size());
  return R"({"kty":"oct","kid":")" + kid + R"(","k":")" + k + R"("})";
}

// Writes beside the target and then renames over it, so the service never reads a half-written key
// set.
void write_key_set(const std::filesystem::path& path, const std::vector<std::string>& keys) {
  std::string text = R"({"keys":[)";
  // Joins the entries with commas, with none before the first.
  for (std::size_t i = 0; i < keys.size(); ++i) text += (i ? "," : "") + keys[i];
  const auto beside = path.string() + ".new";
  std::ofstream(beside) << text << "]}";
  std::filesystem::rename(beside, path);
}

// One service for the whole suite, so every test leaves the key set as it found it.
class token_rules_streaming : public ::testing::Test {
 protected:
  struct arrangement {
    // The process id in the name keeps concurrent runs of this binary from sharing files.
    std::filesystem::path folder =
        std::filesystem::temp_directory_path() / ("korvex-ws-token-rules-" + std::to_string(::getpid()));
    // The metrics address; the revocation test also posts /tokens/revoke to it.
    std::uint16_t operators = free_loopback_port();
    std::unique_ptr<streaming_service> service;

    arrangement() {
      std::filesystem::create_directories(folder);
      // Written before the service is constructed, so it starts with both keys.
      write_key_set(keys(), {oct_key("ws-1", "ws-secret-one"), oct_key("ws-2", "ws-secret-two")});
      service = std::make_unique<streaming_service>(
          false, environment_map{{"KORVEX_METRICS_ADDR", "127.0.0.1:" + std::to_string(operators)},
                                 {"KORVEX_REVOCATION_FILE", (folder / "revoked.json").string()},
                                 {"KORVEX_TOKEN_JWKS_FILE", keys().string()},
                                 {"KORVEX_TOKEN_LEEWAY_SEC", std::to_string(leeway)}});
    }
    // The service is stopped before its folder is removed.
    ~arrangement() {
      service.reset();
      std::filesystem::remove_all(folder);
    }
    std::filesystem::path keys() const { return folder / "keys.json"; }
  };
  static void SetUpTestSuite() { arrangement_ = std::make_unique<arrangement>(); }
  static void TearDownTestSuite() { arrangement_.reset(); }
  static streaming_service& service() { return *arrangement_->service; }

  // A connection registered with `token` for GBPUSD, once a tick shows it.
  static std::unique_ptr<ws_client> registered(const std::string& token) {
    // Returns only after a tick reached the client, so the registration is in effect.
    auto client = service().open();
    client->send_text(nlohmann::json{{"token", token}, {"symbols", {"GBPUSD"}}}.dump());
    service().tick_until_received(*client, "GBPUSD");
    return client;
  }
  // An empty `jti` and no `lifetime` are passed through to sign_token; with no lifetime the token
  // carries no "exp".
  static std::string token(std::uint64_t login, const std::string& kid, const std::string& secret,
                           const std::string& jti = {}, std::optional<std::chrono::seconds> lifetime = {}) {
    api::token_extras extras;
    extras.kid = kid;
    extras.jti = jti;
    return api::sign_token(login, issuer, secret, lifetime, extras);
  }
  // A revoked, unkeyed or lapsed registration ends the same way: closed with reason "quit".
  static void expect_ended(ws_client& client) {
    EXPECT_TRUE(client.wait_closed(deadline));
    EXPECT_EQ(client.close_reason(), "quit");
  }

  static inline std::unique_ptr<arrangement> arrangement_;
};

TEST_F(token_rules_streaming, a_registration_ends_when_its_token_is_revoked) {
  // Same login and key as `kept`; only the jti tells the two tokens apart.
  const auto revoked = registered(token(10008, "ws-1", "ws-secret-one", "ws-leaked"));
  const auto kept = registered(token(10008, "ws-1", "ws-secret-one", "ws-kept"));
  const auto answer = http_request("127.0.0.1", arrangement_->operators, "POST", "/tokens/revoke",
                                   {{"Content-Type", "application/json"}}, nlohmann::json{{"jti", "ws-leaked"}}.dump());
  ASSERT_EQ(answer.status, 200u) << answer.body;
  expect_ended(*revoked);
  // A later tick must still reach `kept`; wait_closed with zero checks without waiting.
  service().tick_until_received(*kept, "GBPUSD");
  EXPECT_FALSE(kept->wait_closed(std::chrono::milliseconds(0)));
}

TEST_F(token_rules_streaming, a_registration_ends_when_its_key_leaves_the_key_set) {
  const auto removed = registered(token(10009, "ws-1", "ws-secret-one"));
  const auto kept = registered(token(10009, "ws-2", "ws-secret-two"));
  // Drops ws-1, ending only the registration signed with it.
  write_key_set(arrangement_->keys(), {oct_key("ws-2", "ws-secret-two")});
  expect_ended(*removed);
  service().tick_until_received(*kept, "GBPUSD");
  EXPECT_FALSE(kept->wait_closed(std::chrono::milliseconds(0)));
  // Puts ws-1 back for the tests that follow on the shared service.
  write_key_set(arrangement_->keys(), {oct_key("ws-1", "ws-secret-one"), oct_key("ws-2", "ws-secret-two")});
}

TEST_F(token_rules_streaming, a_registration_lasts_through_the_leeway_after_exp_and_then_ends) {
  const auto brief = registered(token(10010, "ws-2", "ws-secret-two", {}, std::chrono::seconds(1)));
  // Taken after signing, so it is not earlier than the token's own "exp": signed at 100 gives exp
  // 101, and this is 101 or more.
  const std::int64_t exp = api::unix_now() + 1;
  // Past "exp" by more than the lapse loop's period, within the leeway.
  ASSERT_TRUE(wait_until([&] { return api::unix_now() >= exp + 3; }, deadline));
  // Still delivered about three seconds past "exp", inside the 10 s leeway; the close only comes
  // later.
  service().tick_until_received(*brief, "GBPUSD");
  expect_ended(*brief);
}

}  // namespace
}  // namespace korvex::test
