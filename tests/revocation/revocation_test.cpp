// What an operator's revocation names, how the list answers for a token,
// and the file that keeps the list of a gateway without Redis.

#include "revocation/file_revocations.h"
#include "revocation/revocation_list.h"
#include "revocation/revocation_request.h"

#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <vector>

namespace korvex::revocation {
namespace {

// A table of request bodies checked against entry_from_body with a leeway of 30. Each row must
// come out one way or the other. A good body must yield an entry whose field() and kept_until
// match the row. A bad body must throw bad_request whose message contains the row's text. If a
// good row throws, or a bad row parses, the comparison fails.
TEST(revocation_request, a_body_names_one_entry_or_is_refused_with_its_reason) {
  struct row {
    std::string body;
    std::string field_or_error;
    std::optional<std::int64_t> kept_until;  // for good when empty
  };
  // Rows with an "exp" gain the leeway passed at the call: 1000 becomes 1030 and 5 becomes 35.
  // Error rows leave kept_until empty, and it is never read for them. A jti one character over
  // jti_limit is refused with the same message as an empty or numeric one.
  const std::vector<row> rows = {
      {R"({"jti":"a-1"})", "jti:a-1", std::nullopt},
      {R"({"jti":"a-1","exp":1000})", "jti:a-1", 1030},  // the leeway of 30 added
      {R"({"login":"10001","issued_before":1700000000})", "login:10001:1700000000", std::nullopt},
      {R"({"login":"10001","issued_before":0,"exp":5})", "login:10001:0", 35},
      {R"([1])", "the body must be a JSON object", {}},
      {R"({"jti":)", "the body must be a JSON object", {}},
      {R"({})", "give either", {}},
      {R"({"jti":"a","login":"1","issued_before":1})", "give either", {}},
      {R"({"jti":"a","issued_before":1})", "give either", {}},
      {R"({"jti":""})", "\"jti\" must be a string", {}},
      {R"({"jti":7})", "\"jti\" must be a string", {}},
      {R"({"jti":")" + std::string(jti_limit + 1, 'x') + R"("})", "\"jti\" must be a string", {}},
      {R"({"login":"10001"})", "\"login\" needs \"issued_before\"", {}},
      {R"({"login":10001,"issued_before":1})", "\"login\" must be a string", {}},
      {R"({"login":"0","issued_before":1})", "\"login\" must be a string", {}},
      {R"({"login":"12x","issued_before":1})", "\"login\" must be a string", {}},
      {R"({"login":"1","issued_before":-1})", "\"issued_before\" must be a whole number", {}},
      {R"({"login":"1","issued_before":1.5})", "\"issued_before\" must be a whole number", {}},
      {R"({"login":"1","issued_before":"1"})", "\"issued_before\" must be a whole number", {}},
      {R"({"jti":"a","exp":99999999999999999999})", "\"exp\" must be a whole number", {}},
      {R"({"jti":"a","exp":null})", "\"exp\" must be a whole number", {}},
      {R"({"jti":"a","until":1})", "unknown member \"until\"", {}},
  };
  for (const auto& [body, expected, kept_until] : rows) {
    // Labels every failure inside this iteration with the body that caused it.
    SCOPED_TRACE(body);
    try {
      const entry wanted = entry_from_body(body, 30);
      EXPECT_EQ(wanted.field(), expected);
      // An empty optional in the table stands for kept_for_good, the value an entry without "exp"
      // must carry.
      EXPECT_EQ(wanted.kept_until, kept_until.value_or(kept_for_good));
    } catch (const bad_request& error) {
      // Only a substring of the message is required, so a row can give the start of a longer
      // reason such as "give either".
      EXPECT_NE(std::string(error.what()).find(expected), std::string::npos) << error.what();
    }
  }
}

// A jti entry refuses that token for any login. A login entry refuses a token issued strictly
// before its time: 99 is refused against 100, 100 is not. A login that has an entry also refuses a
// token with no issued_at. Logins 6 and 8 have no entry, and an empty jti matches no jti entry.
TEST(revocation_list, refuses_the_named_token_and_the_login_s_tokens_issued_before_the_time) {
  const revocation_list list({{"jti:leaked", kept_for_good}, {"login:7:100", 500}, {"login:7:50", 900}});
  struct row {
    std::uint64_t login;
    std::string jti;
    std::optional<std::int64_t> issued_at;
    bool refused;
  };
  const std::vector<row> rows = {
      {1, "leaked", 1000, true},  // a jti, whatever the login
      {1, "leaked-2", 1000, false},
      {1, "", std::nullopt, false},
      {7, "", 99, true},
      {7, "", 100, false},  // issued at the time itself: not before it
      {7, "", std::nullopt, true},
      {7, "", std::numeric_limits<std::int64_t>::max(), false},
      {8, "", 1, false},
      {6, "", std::nullopt, false},
  };
  for (const auto& [login, jti, issued_at, refused] : rows) {
    // The trace prints "-" when the row has no issued_at.
    SCOPED_TRACE(std::to_string(login) + " " + jti + " " + (issued_at ? std::to_string(*issued_at) : "-"));
    EXPECT_EQ(list.refuses(login, jti, issued_at), refused);
  }
}

TEST(revocation_list, a_field_given_twice_keeps_the_later_time_and_trimming_drops_only_what_expired) {
  // The entries read as jti, login, issued_before and kept_until, and each with returns a new
  // list. "jti:a" is given at 100 and then at 50 and keeps 100. The login entry becomes field
  // "login:7:10", kept until 60.
  const revocation_list list = revocation_list().with({"a", 0, 0, 100}).with({"a", 0, 0, 50}).with({"", 7, 10, 60});
  EXPECT_EQ(list.fields().at("jti:a"), 100);
  // trimmed(61) drops the login entry kept until 60 and keeps jti:a kept until 100, so one entry
  // is left.
  const revocation_list trimmed = list.trimmed(61);
  EXPECT_EQ(trimmed.size(), 1u);
  EXPECT_TRUE(trimmed.refuses(1, "a", 0));
  // With the login entry gone, a token of login 7 issued at 5 is no longer refused.
  EXPECT_FALSE(trimmed.refuses(7, "", 5));
  // A login field without its time, or a jti field with an empty id, is refused at construction.
  EXPECT_THROW(revocation_list({{"login:7", 1}}), std::invalid_argument);
  EXPECT_THROW(revocation_list({{"jti:", 1}}), std::invalid_argument);
}

class file_revocations_test : public ::testing::Test {
 protected:
  void SetUp() override {
    // Naming the folder by random seed and test name keeps tests and concurrent runs apart.
    folder_ = std::filesystem::temp_directory_path() /
              ("korvex-revocations-" + std::to_string(::testing::UnitTest::GetInstance()->random_seed()) + "-" +
               ::testing::UnitTest::GetInstance()->current_test_info()->name());
    // Clears anything an earlier, aborted run left under the same name.
    std::filesystem::remove_all(folder_);
    std::filesystem::create_directories(folder_);
  }
  void TearDown() override { std::filesystem::remove_all(folder_); }

  // The store publishes each new list through the callback, which keeps the latest in published_.
  // The clock is fixed at 1000, so an entry kept until 999 counts as expired.
  std::unique_ptr<file_revocations> open(const std::filesystem::path& path) {
    return std::make_unique<file_revocations>(
        path, [this](std::shared_ptr<const revocation_list> list) { published_ = std::move(list); },
        [] { return std::int64_t{1000}; });
  }

  std::filesystem::path folder_;
  std::shared_ptr<const revocation_list> published_;
};

TEST_F(file_revocations_test, a_revocation_is_in_force_at_once_and_after_a_restart) {
  const auto path = folder_ / "revoked.json";
  auto store = open(path);
  ASSERT_TRUE(published_);
  EXPECT_EQ(published_->size(), 0u);  // no file yet: nothing revoked
  store->revoke({"leaked", 0, 0, kept_for_good});
  store->revoke({"", 7, 100, 2000});
  store->revoke({"expired", 0, 0, 999});  // kept until before now: dropped
  EXPECT_TRUE(published_->refuses(1, "leaked", 0));

  // Drops the store and the last published list, so the checks below see only what the reopened
  // store reads back from the file.
  store.reset();
  published_.reset();
  store = open(path);
  ASSERT_TRUE(published_);
  EXPECT_TRUE(published_->refuses(1, "leaked", 0));
  EXPECT_TRUE(published_->refuses(7, "", 99));
  // Two entries: the expired one was never written.
  EXPECT_EQ(published_->size(), 2u);
  // No temporary file is left beside the saved one.
  EXPECT_FALSE(std::filesystem::exists(folder_ / "revoked.json.tmp"));
}

TEST_F(file_revocations_test, a_file_that_cannot_be_read_stops_the_store_instead_of_forgetting_revocations) {
  // The texts are truncated JSON, an array, a time that is a string and a login that is not
  // numeric. Each must make the constructor throw rather than start empty.
  for (const std::string text : {"{\"jti:a\":", "[]", "{\"jti:a\":\"soon\"}", "{\"login:x:1\":5}"}) {
    SCOPED_TRACE(text);
    const auto path = folder_ / "revoked.json";
    // Each iteration overwrites the same file before opening it.
    std::ofstream(path) << text;
    EXPECT_THROW(open(path), std::runtime_error);
  }
}

TEST_F(file_revocations_test, a_failed_write_leaves_the_revocation_in_force_here_and_says_it_was_not_saved) {
  // Opening succeeds because a missing file means an empty list. The write fails because the
  // folder does not exist.
  auto store = open(folder_ / "missing-folder" / "revoked.json");
  try {
    store->revoke({"leaked", 0, 0, kept_for_good});
    ADD_FAILURE() << "a revocation that was not saved was reported as kept";
  } catch (const store_error& error) {
    // applied tells the caller the entry took effect in memory although it was not saved.
    EXPECT_TRUE(error.applied);
  }
  EXPECT_TRUE(published_->refuses(1, "leaked", 0));
}

}  // namespace
}  // namespace korvex::revocation
