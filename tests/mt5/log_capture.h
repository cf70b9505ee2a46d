/*
 * Collects what the process-wide spdlog logger writes while a log_capture lives. line_sink keeps
 * each message as "[level] text", without the logger's pattern, and hands out a copy under its
 * lock. log_capture installs a trace-level default logger writing to that sink and restores the
 * previous default logger when destroyed.
 */
#pragma once
// Catches what the process logger writes while it lives, one "[level] text"
// entry per line, and puts the previous logger back afterwards.

#include <spdlog/sinks/base_sink.h>
#include <spdlog/spdlog.h>

#include <memory>
#include <mutex>
#include <string>
#include <vector>

namespace korvex::testing {

class line_sink : public spdlog::sinks::base_sink<std::mutex> {
 public:
  std::vector<std::string> lines() {
    std::lock_guard lock(mutex_);
    return lines_;
  }

 protected:
  // base_sink calls this with mutex_ already held, which lines() also takes, so a copy never meets
  // a half-done push.
  void sink_it_(const spdlog::details::log_msg& message) override {
    lines_.push_back("[" + std::string(spdlog::level::to_string_view(message.level).data()) + "] " +
                     std::string(message.payload.begin(), message.payload.end()));
  }
  void flush_() override {}

 private:
  std::vector<std::string> lines_;
};

class log_capture {
 public:
  log_capture() : previous_(spdlog::default_logger()), sink_(std::make_shared<line_sink>()) {
    auto logger = std::make_shared<spdlog::logger>("", sink_);
    // Trace is the lowest level, so no message is filtered out.
    logger->set_level(spdlog::level::trace);
    spdlog::set_default_logger(logger);
  }
  ~log_capture() { spdlog::set_default_logger(previous_); }
  // Copying is removed so that the old logger is restored only once.
  log_capture(const log_capture&) = delete;
  log_capture& operator=(const log_capture&) = delete;

  std::vector<std::string> lines() { return sink_->lines(); }

 private:
  std::shared_ptr<spdlog::logger> previous_;
  std::shared_ptr<line_sink> sink_;
};

}  // namespace korvex::testing
