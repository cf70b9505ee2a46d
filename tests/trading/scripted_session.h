#pragma once
// A session over a scripted manager interface: connected (every step
// answers 0) so that its request sink is known and a test can deliver the
// library's request notifications itself.

#include "mt5/mt5_manager.h"

#include "../mt5/fake_manager.h"
#include "recording_request.h"

#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include <memory>
#include <string>

namespace korvex::testing {

inline constexpr std::uint64_t manager_login = 1000;

class scripted_session {
 public:
  scripted_session();
  ~scripted_session();
  scripted_session(const scripted_session&) = delete;
  scripted_session& operator=(const scripted_session&) = delete;

  mt5_manager& session() const { return *session_; }
  const std::shared_ptr<mt5_manager>& shared_session() const { return session_; }

  // Delivers a processed request as the library's notification thread would.
  void notify(std::uint32_t id, MTAPIRES code, std::uint64_t ticket, std::uint64_t source = manager_login) const;

  ::testing::NiceMock<fake_manager> fake;

 private:
  IMTRequestSink* request_sink_ = nullptr;
  std::shared_ptr<mt5_manager> session_;
};

// The code of the korvex::exception that `operation` throws; 0 if none.
template <typename Operation>
std::uint32_t code_of(Operation operation) {
  try {
    operation();
  } catch (const exception& error) {
    return error.code();
  }
  return 0;
}

// Checks that `operation` throws `Error` with `code` and `message`.
template <typename Error = exception, typename Operation>
void expect_refused(Operation operation, std::uint32_t code, const std::string& message) {
  try {
    operation();
    ADD_FAILURE() << "not refused";
  } catch (const Error& error) {
    EXPECT_EQ(error.code(), code);
    EXPECT_EQ(error.what(), message);
  }
}

}  // namespace korvex::testing
