#pragma once
// Routes the process logger into memory for the life of the object, at every
// level, and restores the previous logger afterwards. Each captured line
// reads "[level] message".

#include <spdlog/sinks/ringbuffer_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <string>
#include <vector>

namespace korvex::test {

class log_capture {
 public:
  log_capture()
      : previous_{spdlog::default_logger()}, sink_{std::make_shared<spdlog::sinks::ringbuffer_sink_mt>(1000)} {
    auto logger = std::make_shared<spdlog::logger>("", sink_);
    logger->set_pattern("[%l] %v");
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(std::move(logger));
  }
  ~log_capture() { spdlog::set_default_logger(previous_); }
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() const {
    auto lines = sink_->last_formatted();
    for (auto& line : lines) {
      while (!line.empty() && (line.back() == '\n' || line.back() == '\r')) {
        line.pop_back();
      }
    }
    return lines;
  }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<spdlog::sinks::ringbuffer_sink_mt> sink_;
};

}  // namespace korvex::test
