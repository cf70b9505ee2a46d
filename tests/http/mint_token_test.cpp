// The mint_token tool, run as a program the way the README and the demo
// script run it.

#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <fstream>
#include <string>
#include <vector>

#include <gtest/gtest.h>
#include <jwt/jwt.hpp>

#include "http/jwk_set.h"
#include "http/verify_token.h"
#include "support/process.h"
#include "test_keys.h"
#include "test_tokens.h"

namespace {

using korvex::test::environment_map;

struct tool_run {
  int exit_code = -1;
  std::string output;
};

tool_run mint(const std::vector<std::string>& arguments, const environment_map& environment) {
  korvex::test::process tool(korvex::test::built_program("mint_token"), arguments, environment);
  const auto code = tool.wait_for_exit(std::chrono::seconds(30));
  return {code.value_or(-1), tool.output()};
}

std::string trimmed(std::string text) {
  while (!text.empty() && text.back() == '\n') {
    text.pop_back();
  }
  return text;
}

const environment_map configured = {{"KORVEX_TOKEN_ISSUER", test::token_issuer}, {"KORVEX_TOKEN_KEY", test::token_key}};

TEST(mint_token, signs_a_token_that_the_gateway_accepts) {
  const tool_run from_environment = mint({"10001"}, configured);
  ASSERT_EQ(from_environment.exit_code, 0);
  EXPECT_EQ(api::verify_token(trimmed(from_environment.output), test::token_issuer, test::token_key), 10001u);

  const tool_run from_flags = mint({"--issuer", "other", "--key", "k", "42"}, configured);
  ASSERT_EQ(from_flags.exit_code, 0);
  EXPECT_EQ(api::verify_token(trimmed(from_flags.output), "other", "k"), 42u);
}

TEST(mint_token, an_expiry_sets_exp_that_many_seconds_ahead) {
  const tool_run run = mint({"--expires", "3600", "10001"}, configured);
  ASSERT_EQ(run.exit_code, 0);
  const auto token = jwt::decode(trimmed(run.output), jwt::params::algorithms({"HS256"}), jwt::params::verify(false));
  const auto& claims = token.payload().create_json_obj();
  EXPECT_EQ(claims["exp"].get<std::int64_t>() - claims["iat"].get<std::int64_t>(), 3600);
  EXPECT_EQ(api::verify_token(trimmed(run.output), test::token_issuer, test::token_key), 10001u);
}

// A PEM key written for the tool to read, removed with the test.
class pem_file {
 public:
  explicit pem_file(const std::string& pem)
      : path_(std::filesystem::temp_directory_path() /
              ("korvex-mint-" + std::to_string(::getpid()) + "-" + std::to_string(counter_++) + ".pem")) {
    std::ofstream(path_) << pem;
  }
  ~pem_file() { std::filesystem::remove(path_); }
  std::string path() const { return path_.string(); }

 private:
  static inline int counter_ = 0;
  std::filesystem::path path_;
};

TEST(mint_token, signs_with_a_private_key_and_adds_the_claims_asked_for) {
  const pem_file rsa(test::rsa_key().private_pem);
  const pem_file ec(test::ec_key().private_pem);
  const nlohmann::json set = {{"keys", {test::rsa_key().jwk, test::ec_key().jwk}}};
  const api::token_rules rules{
      test::token_issuer, std::make_shared<const api::token_keys>(test::token_key, api::parse_jwk_set(set.dump()).keys),
      "korvex-api", 0};
  const struct {
    std::vector<std::string> arguments;
    const char* alg;
  } cases[] = {
      {{"--private-key", rsa.path(), "--kid", "rsa-1"}, "RS256"},
      {{"--private-key", ec.path(), "--kid", "ec-1"}, "ES256"},
      {{"--kid", "unknown-to-the-set"}, "HS256"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.alg);
    std::vector<std::string> arguments = c.arguments;
    arguments.insert(arguments.end(), {"--scope", "read", "--aud", "korvex-api", "--jti", "t-1", "10001"});
    const tool_run run = mint(arguments, configured);
    ASSERT_EQ(run.exit_code, 0);
    const std::string token = trimmed(run.output);
    const api::token_grant grant = api::verify_token_at(token, rules, api::unix_now());
    EXPECT_EQ(grant.login, 10001u);
    EXPECT_FALSE(grant.may_trade);
    const auto decoded = jwt::decode(token, jwt::params::algorithms({c.alg}), jwt::params::verify(false));
    EXPECT_EQ(decoded.header().create_json_obj()["alg"], c.alg);
    EXPECT_EQ(decoded.payload().create_json_obj()["jti"], "t-1");
  }
}

TEST(mint_token, refuses_what_would_not_verify_with_usage_and_exit_code_2) {
  const struct {
    std::vector<std::string> arguments;
    environment_map environment;
  } cases[] = {
      {{}, configured},
      {{"0"}, configured},
      {{"-1"}, configured},
      {{"12a"}, configured},
      {{"1", "2"}, configured},
      {{"--expires", "soon", "1"}, configured},
      {{"1"}, {{"KORVEX_TOKEN_KEY", "k"}}},
      {{"1"}, {{"KORVEX_TOKEN_ISSUER", "i"}}},
      {{"--private-key", "/nonexistent/key.pem", "1"}, configured},
      {{"--private-key", "/etc/hostname", "1"}, configured},
  };
  for (const auto& c : cases) {
    const tool_run run = mint(c.arguments, c.environment);
    EXPECT_EQ(run.exit_code, 2) << testing::PrintToString(c.arguments);
    EXPECT_EQ(run.output, "");
  }
}

}  // namespace
