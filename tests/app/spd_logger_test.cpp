/*
 * Checks that spd_logger::log writes each web::log_level as its own bracketed tag with the message
 * text unchanged, braces and percent signs included. A row expecting nothing shows a message that
 * is dropped: the Crow hint about hiding Info logs, text containing "Call `" anywhere, and an
 * unknown level such as 42.
 */
#include "app/spd_logger.h"

#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "support/log_capture.h"

namespace api {
namespace {

TEST(spd_logger_test, maps_each_web_level_and_writes_the_text_unchanged) {
  const struct {
    web::log_level level;
    std::string message;
    std::vector<std::string> written;
  } cases[] = {
      {web::log_level::debug, "upgrade {0}", {"[debug] upgrade {0}"}},
      {web::log_level::info, "Request: 127.0.0.1:5000 GET /v1/ping", {"[info] Request: 127.0.0.1:5000 GET /v1/ping"}},
      {web::log_level::info, "Call `app.loglevel(crow::LogLevel::Warning)` to hide Info level logs.", {}},
      {web::log_level::info, "see: Call ` anywhere", {}},
      {web::log_level::warning, "bad header {\"x\": {}}", {"[warning] bad header {\"x\": {}}"}},
      {web::log_level::error, "accept failed: {}", {"[error] accept failed: {}"}},
      {web::log_level::critical, "100% {:d}", {"[critical] 100% {:d}"}},
      {static_cast<web::log_level>(42), "unknown level", {}},
  };
  spd_logger logger;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.message);
    // A new capture per row, so lines() holds only that row's call.
    korvex::test::log_capture log;
    logger.log(c.message, c.level);
    EXPECT_EQ(log.lines(), c.written);
  }
}

}  // namespace
}  // namespace api
