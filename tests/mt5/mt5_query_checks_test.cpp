// Checks the queries make before they reach the trade server.

#include "mt5/errors.h"
#include "mt5/mt5_manager.h"

#include "fake_manager.h"

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <string>

namespace korvex {
namespace {

using ::testing::_;
using ::testing::AnyNumber;
using ::testing::Return;
using ::testing::StrictMock;

// Builds a session over a strict fake whose deleter does nothing, because the fixture owns the
// fake; fake is declared first, so it outlives the session.
struct query_checks : ::testing::Test {
  query_checks() {
    // The session's own teardown is tested elsewhere.
    EXPECT_CALL(fake, Disconnect()).Times(AnyNumber());
    EXPECT_CALL(fake, SelectedDeleteAll()).Times(AnyNumber());
    EXPECT_CALL(fake, TickUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, RequestUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, OrderUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, DealerRelease(_)).Times(AnyNumber());
    EXPECT_CALL(fake, PositionUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, DealUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, UserAccountUnsubscribe(_)).Times(AnyNumber());
    EXPECT_CALL(fake, Unsubscribe(_)).Times(AnyNumber());
  }

  // A strict fake: any other call into the library fails the test.
  StrictMock<testing::fake_manager> fake;
  // The second argument, 1000, is the manager login.
  std::unique_ptr<const mt5_manager> owner =
      std::make_unique<mt5_manager>(std::shared_ptr<IMTManagerAPI>(&fake, [](IMTManagerAPI*) {}), 1000);
  const mt5_manager& session = *owner;
};

// Expects exactly a not_found_exception with code 13 and the given message; any other exception
// escapes the catch and fails the test.
void expect_not_found(const std::function<void()>& query, const std::string& message) {
  try {
    query();
    ADD_FAILURE() << "no exception, expected " << message;
  } catch (const not_found_exception& error) {
    EXPECT_STREQ(error.what(), message.c_str());
    EXPECT_EQ(error.code(), 13u);
  }
}

// No expectations are set, so the strict fake proves that login 0 is rejected before any library
// call.
TEST_F(query_checks, login_zero_is_refused_without_asking_the_server) {
  expect_not_found([&] { session.get_account(0); }, "account");
  expect_not_found([&] { session.get_group(0); }, "account");
  expect_not_found([&] { session.get_symbol(0, "EURUSD"); }, "account");
  expect_not_found([&] { session.get_symbols(0); }, "account");
  expect_not_found([&] { session.get_ticks_snapshot(0, {"EURUSD"}); }, "account");
  expect_not_found([&] { session.get_candles_by_symbol(0, "EURUSD", 0, 1000); }, "account");
}

TEST_F(query_checks, an_empty_symbol_is_refused_before_the_login) {
  // get_symbol checks the login first, so login 0 with an empty name reports account;
  // get_candles_by_symbol checks the name first and reports symbol even for login 0.
  expect_not_found([&] { session.get_symbol(0, ""); }, "account");
  expect_not_found([&] { session.get_symbol(5, ""); }, "symbol");
  expect_not_found([&] { session.get_candles_by_symbol(0, "", 0, 1000); }, "symbol");
  expect_not_found([&] { session.get_candles_by_symbol(5, "", 0, 1000); }, "symbol");
}

TEST_F(query_checks, a_factory_giving_nothing_is_a_memory_error_not_a_crash) {
  // A null object from the account factory must come out as code 6 with the text Memory error.
  EXPECT_CALL(fake, UserCreateAccount()).WillOnce(Return(nullptr));
  try {
    session.get_account(5);
    ADD_FAILURE() << "no exception";
  } catch (const exception& error) {
    EXPECT_EQ(error.code(), 6u);
    EXPECT_STREQ(error.what(), "Memory error");
  }
}

}  // namespace
}  // namespace korvex
