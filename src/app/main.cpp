// The service's whole life: start-up in a fixed order, serving until
// SIGINT or SIGTERM (SIGHUP reads the token key file again and reopens the
// audit file), and teardown
// in the reverse order (by scope).
// Command-line arguments are ignored; the exit code is 0 after an orderly
// stop and 1 when start-up or serving failed.

#include <spdlog/spdlog.h>

#include "app/audit_steps.h"
#include "app/hangup_loop.h"
#include "app/health.h"
#include "app/metrics_listener.h"
#include "app/redis_steps.h"
#include "app/revocation_steps.h"
#include "app/spd_logger.h"
#include "app/startup_steps.h"
#include "app/token_steps.h"
#include "app/trade_server_steps.h"
#include "http/http_context.h"
#include "http/http_router_v1.h"
#include "platform/memory_release.h"
#include "web/log.h"
#include "web/server.h"
#include "ws/websocket_server_v1.h"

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
  korvex::hold_hangup_signal();
  korvex::platform::return_large_blocks_to_system();
  spdlog::info("start korvex");
  const auto settings = korvex::load_settings();
  if (!settings) {
    return 1;
  }
  korvex::raise_descriptor_limit(*settings);

  // Declared before everything that uses the library, so it is unloaded
  // last, after every interface taken from it has been released.
  const auto factory = korvex::load_manager_library();
  if (!factory) {
    return 1;
  }
  auto manager = korvex::connect_manager(*factory, *settings);
  if (!manager) {
    return 1;
  }

  std::shared_ptr<korvex::redis::client> redis;
  if (!korvex::connect_redis(*settings, redis)) {
    return 1;
  }

  std::unique_ptr<api::key_set_file> key_file;
  const auto tokens = korvex::token_verifier_for(*settings, key_file);
  if (!tokens) {
    return 1;
  }
  std::shared_ptr<korvex::audit::audit_file> audit_file;
  std::shared_ptr<const api::audit_trail> audit;
  if (!korvex::open_audit_trail(*settings, audit_file, audit)) {
    return 1;
  }
  std::shared_ptr<korvex::revocation::revocation_store> revocations;
  if (!korvex::keep_revocations(*settings, redis, tokens, revocations)) {
    return 1;
  }
  // A key removed from the file stops verifying within a beat, and so does
  // a token another gateway revoked; the audit file is reopened on SIGHUP,
  // after logrotate has moved it.
  const korvex::hangup_loop reloads(std::chrono::milliseconds(250),
                                    [&key_file, &revocations, &audit_file](bool hangup) {
                                      if (key_file) key_file->refresh(hangup);
                                      if (revocations) revocations->refresh();
                                      if (hangup && audit_file) audit_file->reopen();
                                    });

  const web_log_bridge log_bridge;
  web::server server{korvex::http_settings(*settings)};
  // The web layer's own threshold stays at info, debug mode or not.
  server.loglevel(web::log_level::info);
  const auto limits = korvex::login_limits(*settings, redis);
  auto authentication = std::make_shared<api::http_context>(tokens);
  authentication->limits = limits;
  authentication->audit = audit;
  server.use_middleware(std::move(authentication));
  if (!korvex::secure_and_announce(server, *settings)) {
    return 1;
  }

  const auto reads =
      std::make_shared<api::read_pool>(api::read_pool::bounds{settings->http_read_threads, settings->http_read_queue});
  api::http_router_v1(&server, manager, reads, korvex::idempotency_keys(*settings, redis, server), audit);
  std::unique_ptr<korvex::metrics_listener> metrics;
  if (!korvex::start_metrics(server, *settings, korvex::service_readiness(server, manager, redis), metrics,
                             [&](web::server& listener) {
                               korvex::add_revocation_route(listener, revocations, settings->token_leeway_sec);
                             })) {
    return 1;
  }

  // Declared last, so it is destroyed first: its delivery loops stop once the
  // server has stopped and before anything they use goes away.
  const api::websocket_server_v1 streaming(&server, manager, settings->mt5_entity_trottling_time,
                                           settings->mt5_tick_trottling_time, tokens, limits, reads);

  const bool served = korvex::serve(server);
  // Its last replies continue on the server's threads: it stops while the
  // server still exists.
  if (redis) redis->stop();
  return served ? 0 : 1;
}
