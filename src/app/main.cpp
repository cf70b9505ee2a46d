// The service's whole life: start-up in a fixed order, serving until
// SIGINT or SIGTERM, and teardown in the reverse order (by scope).
// Command-line arguments are ignored; the exit code is 0 after an orderly
// stop and 1 when start-up or serving failed.

#include <spdlog/spdlog.h>

#include "app/spd_logger.h"
#include "app/startup_steps.h"
#include "web/log.h"
#include "web/server.h"

namespace {

// Keeps the web layer's lines flowing into the process logger while it
// lives and gives the layer its default handler back afterwards.
class web_log_bridge {
 public:
  web_log_bridge() { web::set_log_handler(&handler_); }
  ~web_log_bridge() { web::set_log_handler(nullptr); }
  web_log_bridge(const web_log_bridge&) = delete;
  web_log_bridge& operator=(const web_log_bridge&) = delete;

 private:
  api::spd_logger handler_;
};

}  // namespace

int main() {
  spdlog::info("start korvex");
  const auto settings = korvex::load_settings();
  if (!settings) {
    return 1;
  }

  // The Manager API library and the manager session are created and
  // connected here, before anything can reach the server.

  const web_log_bridge log_bridge;
  web::server server{korvex::http_settings(*settings)};
  // The web layer's own threshold stays at info, debug mode or not.
  server.loglevel(web::log_level::info);
  if (!korvex::secure_and_announce(server, *settings)) {
    return 1;
  }

  // The routes and the WebSocket endpoint are registered here.

  return korvex::serve(server) ? 0 : 1;
}
