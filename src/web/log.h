#pragma once

#include <string>

namespace web {

enum class log_level { debug, info, warning, error, critical };

// Receives every line of the web layer that passes the layer's threshold.
// Messages are plain text (they may contain braces); never treat them as
// format strings.
class log_handler {
 public:
  virtual ~log_handler() = default;
  virtual void log(std::string message, log_level level) = 0;
};

// Installs the handler for all later lines; nullptr restores the default
// handler, which writes to stderr. The handler is not owned and must outlive
// every server. Install it before servers run.
void set_log_handler(log_handler* handler);

// The layer's own threshold (default info); lines below it are dropped.
void set_log_level(log_level level);
log_level get_log_level();

// Whether a line of this level would pass the threshold: callers on a hot
// path ask before building the text of a line that is mostly dropped.
bool log_enabled(log_level level);

// Writes one line through the installed handler when it passes the threshold.
void log(log_level level, std::string message);

}  // namespace web
