/*
 * Routes spdlog's default logger to a null sink and the web layer's log handler to one that keeps
 * only each message's size, with both levels opened so every log line is still produced.
 */
#include "fuzz_support.h"

#include <memory>

#include <spdlog/sinks/null_sink.h>
#include <spdlog/spdlog.h>

#include "web/log.h"

namespace fuzz {
namespace {

class discarding_handler : public web::log_handler {
 public:
  void log(std::string message, web::log_level) override { last_size_ = message.size(); }

 private:
  std::size_t last_size_ = 0;
};

}  // namespace

void quiet_logs() {
  auto logger = std::make_shared<spdlog::logger>("fuzz", std::make_shared<spdlog::sinks::null_sink_mt>());
  logger->set_level(spdlog::level::trace);
  spdlog::set_default_logger(logger);
  // Static, so the handler whose address goes to set_log_handler outlives every later log call in
  // the run.
  static discarding_handler handler;
  web::set_log_handler(&handler);
  web::set_log_level(web::log_level::debug);
}

}  // namespace fuzz
