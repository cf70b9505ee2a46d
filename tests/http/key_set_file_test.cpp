// Key rotation inside one process: the file read again, the verifier's
// memory of tokens dropped with the keys that verified them.

#include "http/key_set_file.h"

#include <stdlib.h>

#include <filesystem>
#include <fstream>

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "http/jwk_set.h"
#include "support/log_capture.h"
#include "test_keys.h"
#include "test_tokens.h"

namespace {

using nlohmann::json;
using testing::ElementsAre;

const std::string old_secret = "old-secret-0123456789";
const std::string new_secret = "new-secret-0123456789";

std::string refusal(const api::token_verifier& verifier, const std::string& token) {
  try {
    verifier.verify(token);
  } catch (const api::token_error& e) {
    return e.what();
  }
  return "accepted";
}

class key_set_file_test : public testing::Test {
 protected:
  void SetUp() override {
    std::string pattern = (std::filesystem::temp_directory_path() / "korvex-keys-XXXXXX").string();
    ASSERT_NE(::mkdtemp(pattern.data()), nullptr);
    folder_ = pattern;
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  std::filesystem::path path() const { return folder_ / "keys.json"; }
  void write(const std::string& text) const { std::ofstream(path(), std::ios::trunc) << text; }
  void write_keys(const std::vector<json>& keys) const { write(json{{"keys", keys}}.dump()); }

  const std::shared_ptr<api::token_verifier> verifier_ =
      std::make_shared<api::token_verifier>(test::token_issuer, test::token_key);
  const std::string old_token = test::signed_token(test::login_claims("10001"), old_secret, "HS256", "old");
  const std::string new_token = test::signed_token(test::login_claims("10002"), new_secret, "HS256", "new");
  std::filesystem::path folder_;
};

TEST_F(key_set_file_test, a_key_removed_from_the_file_stops_verifying_at_the_next_refresh) {
  write_keys({test::oct_jwk("old", old_secret), test::oct_jwk("new", new_secret)});
  api::key_set_file file(path(), test::token_key, verifier_);
  // Both remembered by the verifier before the rotation.
  EXPECT_EQ(verifier_->verify(old_token).login, 10001u);
  EXPECT_EQ(verifier_->verify(new_token).login, 10002u);
  EXPECT_EQ(verifier_->verify(test::signed_token(test::login_claims("10003"))).login, 10003u);

  write_keys({test::oct_jwk("new", new_secret)});
  file.refresh(false);
  EXPECT_EQ(refusal(*verifier_, old_token), "invalid signature");
  EXPECT_EQ(verifier_->verify(new_token).login, 10002u);
  EXPECT_EQ(verifier_->verify(test::signed_token(test::login_claims("10003"))).login, 10003u);
}

TEST_F(key_set_file_test, a_file_that_cannot_be_used_keeps_the_keys_and_says_why_once_per_change) {
  write_keys({test::oct_jwk("old", old_secret)});
  api::key_set_file file(path(), test::token_key, verifier_);
  korvex::test::log_capture log;

  file.refresh(false);  // unchanged: not even read into the keys again
  write("{\"keys\": [");
  file.refresh(false);
  file.refresh(false);
  write_keys({test::oct_jwk("old", old_secret), test::rsa_key().jwk});
  file.refresh(false);
  file.refresh(true);  // SIGHUP: used again although unchanged
  std::filesystem::remove(path());
  file.refresh(false);

  const std::string where = path().string();
  EXPECT_THAT(log.lines(),
              ElementsAre("[error] token keys: " + where +
                              " not used, the previous keys stay: not a JWK Set: no \"keys\" array",
                          "[info] token keys: 2 key(s) from " + where, "[info] token keys: 2 key(s) from " + where,
                          "[error] token keys: " + where + " not used, the previous keys stay: cannot read " + where));
  EXPECT_EQ(verifier_->verify(old_token).login, 10001u);
}

TEST_F(key_set_file_test, a_start_with_a_file_that_cannot_be_used_fails) {
  EXPECT_THROW(api::key_set_file(path(), test::token_key, verifier_), api::jwk_set_error);
  write("[]");
  EXPECT_THROW(api::key_set_file(path(), test::token_key, verifier_), api::jwk_set_error);
}

}  // namespace
