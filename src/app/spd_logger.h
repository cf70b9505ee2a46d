#pragma once
// Forwards the web layer's log lines into the process logger, so the console
// shows one stream in one format.

#include <string>

#include "web/log.h"

namespace api {

struct spd_logger : web::log_handler {
  void log(std::string message, web::log_level level) override;
};

}  // namespace api
