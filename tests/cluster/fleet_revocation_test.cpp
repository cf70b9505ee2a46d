// Token revocation across a fleet: a token revoked on one gateway's
// operators' listener is refused by every gateway sharing its Redis, one it
// had verified and remembered too, while other tokens go on; with Redis away
// the list last read stays in force. A gateway without Redis keeps its
// revocations in a file that outlives its restart.

#include "cluster_parts.h"

#include "http/verify_token.h"
#include "support/loopback_port.h"
#include "support/redis_server.h"
#include "support/wait_until.h"

#include <gtest/gtest.h>

#include <chrono>
#include <iostream>
#include <string>

namespace korvex::test {
namespace {

using std::chrono::steady_clock;

// The operators' listener of a gateway, on a port of its own.
struct operators_port {
  // Picked when the struct is built, before the gateway starts, so address() can be handed to the
  // gateway as KORVEX_METRICS_ADDR.
  std::uint16_t port = free_loopback_port();
  std::string address() const { return "127.0.0.1:" + std::to_string(port); }
  http_reply revoke(const nlohmann::json& body) const {
    return http_request("127.0.0.1", port, "POST", "/tokens/revoke", {{"Content-Type", "application/json"}},
                        body.dump(), client_options{false, patience});
  }
  std::string metrics() const { return http_request("127.0.0.1", port, "GET", "/metrics").body; }
};

api::token_extras with_jti(const std::string& jti) {
  api::token_extras extras;
  extras.jti = jti;
  return extras;
}

// Only a 403 counts: any other failure reads as not refused, so a wait_until on it keeps polling.
bool refuses(std::uint16_t port, const std::string& token) {
  return get_with(port, "/v1/account", token).status == 403;
}

class fleet_revocation : public ::testing::Test {
 protected:
  static void SetUpTestSuite() { fleet_ = std::make_unique<fleet>(); }
  static void TearDownTestSuite() { fleet_.reset(); }

  struct fleet {
    scratch_folder folder;
    redis_server redis;
    trade_server server{folder.path() / "trade-data"};
    // The listeners' ports are declared before the gateways, so their addresses exist when the
    // gateways are built from them.
    operators_port ops_a;
    operators_port ops_b;
    gateway a{folder.path() / "gateway-a",
              server.port(),
              {{"KORVEX_REDIS_URL", redis.url()}, {"KORVEX_METRICS_ADDR", ops_a.address()}}};
    gateway b{folder.path() / "gateway-b",
              server.port(),
              {{"KORVEX_REDIS_URL", redis.url()}, {"KORVEX_METRICS_ADDR", ops_b.address()}}};
  };
  static inline std::unique_ptr<fleet> fleet_;
  gateway& a = fleet_->a;
  gateway& b = fleet_->b;

  // Waits until the other gateway refuses `token` too, and says how long
  // that took (a figure, not a condition).
  static void expect_refused_by_b(const std::string& token, const char* what) {
    const auto start = steady_clock::now();
    EXPECT_TRUE(wait_until([&] { return refuses(fleet_->b.port(), token); }, patience)) << what;
    std::cout << what << ": refused by the other gateway after "
              << std::chrono::duration_cast<std::chrono::milliseconds>(steady_clock::now() - start).count() << " ms\n";
  }
};

TEST_F(fleet_revocation, a_revoked_jti_is_refused_by_both_gateways_and_other_tokens_go_on) {
  // Two tokens of one login that differ only in jti, so the revocation hits one token and not the
  // login.
  const std::string leaked = client_token(10001, with_jti("leaked-1"));
  const std::string other = client_token(10001, with_jti("other-1"));
  for (const std::uint16_t port : {a.port(), b.port()}) {
    ASSERT_EQ(get_with(port, "/v1/account", leaked).status, 200u);  // remembered by both
    ASSERT_EQ(get_with(port, "/v1/account", other).status, 200u);
  }

  const http_reply revoked = fleet_->ops_a.revoke({{"jti", "leaked-1"}, {"exp", api::unix_now() + 3600}});
  ASSERT_EQ(revoked.status, 200u) << revoked.body;
  EXPECT_EQ(nlohmann::json::parse(revoked.body)["revoked"], "jti:leaked-1");
  EXPECT_TRUE(refuses(a.port(), leaked));  // at once where it was revoked
  expect_refused_by_b(leaked, "a jti");
  for (const std::uint16_t port : {a.port(), b.port()}) {
    EXPECT_EQ(get_with(port, "/v1/account", other).status, 200u);
  }
  // b's own metrics count the revocation made on a, so b has learned of it; the exact count 1
  // holds because this test is declared first, before later tests add more revocations.
  EXPECT_NE(fleet_->ops_b.metrics().find("\nkorvex_tokens_revoked 1\n"), std::string::npos);
}

TEST_F(fleet_revocation, a_login_revoked_before_a_time_refuses_its_older_tokens_and_takes_newer_ones) {
  constexpr std::uint64_t victim = 10002;
  const std::string old_token = client_token(victim);
  const std::string bystander = client_token(10003);
  ASSERT_EQ(get_with(b.port(), "/v1/account", old_token).status, 200u);
  // A cut one second ahead is later than old_token's issue time even when both fall in the same
  // second, so old_token is surely issued before it.
  const std::int64_t cut = api::unix_now() + 1;

  // The login goes as a string and the cut as unix seconds; the bystander, a different login,
  // checks that only the victim is hit.
  const http_reply revoked = fleet_->ops_b.revoke({{"login", std::to_string(victim)}, {"issued_before", cut}});
  ASSERT_EQ(revoked.status, 200u) << revoked.body;
  EXPECT_TRUE(refuses(b.port(), old_token));
  EXPECT_TRUE(wait_until([&] { return refuses(a.port(), old_token); }, patience));
  EXPECT_EQ(get_with(a.port(), "/v1/account", bystander).status, 200u);

  // A token issued from the cut on is the login's again.
  ASSERT_TRUE(wait_until([&] { return api::unix_now() >= cut; }, patience));
  // Issued once the cut is reached, so its issue time is not before the cut.
  const std::string new_token = client_token(victim);
  EXPECT_EQ(get_with(a.port(), "/v1/account", new_token).status, 200u);
  EXPECT_EQ(get_with(b.port(), "/v1/account", new_token).status, 200u);
}

TEST_F(fleet_revocation, a_body_of_another_form_is_answered_400_with_its_reason) {
  // A login without issued_before is malformed: the 400 body must name the missing field.
  const http_reply answer = fleet_->ops_a.revoke({{"login", "10001"}});
  EXPECT_EQ(answer.status, 400u);
  EXPECT_NE(answer.body.find("issued_before"), std::string::npos) << answer.body;
  // Only POST is routed on /tokens/revoke; a GET gets 404.
  EXPECT_EQ(http_request("127.0.0.1", fleet_->ops_a.port, "GET", "/tokens/revoke").status, 404u);
}

// Last: it stops Redis.
TEST_F(fleet_revocation, while_redis_is_away_the_last_list_read_stays_in_force_and_a_revocation_is_refused) {
  const std::string leaked = client_token(10004, with_jti("leaked-2"));
  // No exp is given this time, and the revocation is still accepted.
  ASSERT_EQ(fleet_->ops_a.revoke({{"jti", "leaked-2"}}).status, 200u);
  expect_refused_by_b(leaked, "before the outage");

  fleet_->redis.stop();
  // b logs that Redis does not answer; from then on it serves from the list it read last.
  ASSERT_TRUE(wait_until(
      [&] { return b.child().output().find("revocations: Redis does not answer") != std::string::npos; }, patience));
  EXPECT_TRUE(refuses(a.port(), leaked));
  EXPECT_TRUE(refuses(b.port(), leaked));
  // A token of the same login without that jti is not on the list and still passes.
  EXPECT_EQ(get_with(b.port(), "/v1/account", client_token(10004)).status, 200u);
  // New revocations are refused with 503 while Redis is away.
  const http_reply refused = fleet_->ops_b.revoke({{"jti", "leaked-3"}});
  EXPECT_EQ(refused.status, 503u) << refused.body;
  // Redis is started again before the suite's fleet is torn down.
  fleet_->redis.start();
}

TEST(gateway_revocation_file, a_revocation_outlives_the_gateway_s_restart) {
  scratch_folder folder;
  const operators_port ops;
  // No trade server port and no Redis: revocations go to the file in the scratch folder.
  gateway alone{
      folder.path() / "gateway",
      std::nullopt,
      {{"KORVEX_METRICS_ADDR", ops.address()}, {"KORVEX_REVOCATION_FILE", (folder.path() / "revoked.json").string()}}};
  const std::string leaked = client_token(10001, with_jti("leaked-file"));
  const std::string other = client_token(10001, with_jti("other-file"));
  ASSERT_EQ(get_with(alone.port(), "/v1/account", leaked).status, 200u);
  const http_reply revoked = ops.revoke({{"jti", "leaked-file"}});
  ASSERT_EQ(revoked.status, 200u) << revoked.body;
  EXPECT_TRUE(refuses(alone.port(), leaked));

  // After a kill and restart only the file can carry the revocation; the untouched token shows the
  // restarted gateway is not refusing everything.
  alone.kill();
  alone.start();
  EXPECT_TRUE(refuses(alone.port(), leaked));
  EXPECT_EQ(get_with(alone.port(), "/v1/account", other).status, 200u);
}

}  // namespace
}  // namespace korvex::test
