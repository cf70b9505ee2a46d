#include "app/spd_logger.h"

#include <spdlog/spdlog.h>

#include <optional>

namespace api {
namespace {

std::optional<spdlog::level::level_enum> process_level(web::log_level level) {
  switch (level) {
    case web::log_level::debug:
      return spdlog::level::debug;
    case web::log_level::info:
      return spdlog::level::info;
    case web::log_level::warning:
      return spdlog::level::warn;
    case web::log_level::error:
      return spdlog::level::err;
    case web::log_level::critical:
      return spdlog::level::critical;
  }
  return std::nullopt;
}

}  // namespace

void spd_logger::log(std::string message, web::log_level level) {
  const auto target = process_level(level);
  if (!target) {
    return;
  }
  // The server's own hint on how to hide its info lines is noise here.
  if (*target == spdlog::level::info && message.find("Call `") != std::string::npos) {
    return;
  }
  // Written as it stands, never as a format string: lines may carry braces
  // taken from requests.
  spdlog::default_logger_raw()->log(*target, spdlog::string_view_t{message});
}

}  // namespace api
