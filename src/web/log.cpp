/*
 * Formats and filters the web layer's log lines: log() drops a line below the atomic threshold,
 * then hands it to the handler the atomic pointer names, by default one that writes "(web) [LEVEL]
 * message" to stderr. Both settings are atomics, so any thread may read them while another changes
 * them.
 */
#include "web/log.h"

#include <atomic>
#include <cstdio>
#include <string_view>

namespace web {
namespace {

std::string_view level_word(log_level level) {
  switch (level) {
    case log_level::debug:
      return "DEBUG";
    case log_level::info:
      return "INFO";
    case log_level::warning:
      return "WARNING";
    case log_level::error:
      return "ERROR";
    case log_level::critical:
      return "CRITICAL";
  }
  // Reached only for a value outside the five enumerators.
  return "?";
}

class stderr_log_handler final : public log_handler {
 public:
  void log(std::string message, log_level level) override {
    // One fwrite per line keeps lines of different threads whole.
    std::string line = "(web) [";
    line.append(level_word(level)).append("] ").append(message).append("\n");
    std::fwrite(line.data(), 1, line.size(), stderr);
  }
};

stderr_log_handler default_handler;
std::atomic<log_handler*> current_handler{&default_handler};
std::atomic<log_level> threshold{log_level::info};

}  // namespace

void set_log_handler(log_handler* handler) { current_handler = handler ? handler : &default_handler; }

void set_log_level(log_level level) { threshold = level; }

log_level get_log_level() { return threshold; }

// Relies on the enum's order: with the threshold at warning, error passes and info is dropped.
bool log_enabled(log_level level) { return level >= threshold.load(std::memory_order_relaxed); }

void log(log_level level, std::string message) {
  if (!log_enabled(level)) return;
  current_handler.load()->log(std::move(message), level);
}

}  // namespace web
