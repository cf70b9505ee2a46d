/*
 * Chooses where token revocations are kept and adds the operators' route that records one.
 * keep_revocations prefers Redis over the file and sends every list the store publishes to the
 * token verifier and to the entries gauge. add_revocation_route takes whatever store that
 * produced, including null. It reads the body into an entry, asks the store to revoke it, and maps
 * the outcome to a status.
 */
#include "app/revocation_steps.h"

#include <spdlog/spdlog.h>

#include "app/health.h"
#include "metrics/gateway_metrics.h"
#include "revocation/file_revocations.h"
#include "revocation/redis_revocations.h"
#include "revocation/revocation_request.h"

namespace korvex {

bool keep_revocations(const config& settings, const std::shared_ptr<redis::client>& redis,
                      const std::shared_ptr<api::token_verifier>& tokens,
                      std::shared_ptr<revocation::revocation_store>& store) {
  // `tokens` is held by shared pointer inside the callback, so the verifier lives as long as the
  // store keeps the callback.
  auto publish = [tokens](std::shared_ptr<const revocation::revocation_list> list) {
    metrics::revocations().entries.set(static_cast<std::int64_t>(list->size()));
    tokens->replace_revocations(std::move(list));
  };
  // When both Redis and a file are configured, Redis wins and the file setting is ignored.
  if (redis) {
    store = std::make_shared<revocation::redis_revocations>(redis, std::move(publish), api::unix_now);
    return true;
  }
  // With neither setting, `store` stays null and start-up continues; the route then answers 503.
  if (settings.revocation_file.empty()) return true;
  try {
    store = std::make_shared<revocation::file_revocations>(settings.revocation_file, std::move(publish), api::unix_now);
  } catch (const std::exception& error) {
    spdlog::critical("token revocations: {}", error.what());
    return false;
  }
  return true;
}

void add_revocation_route(web::server& server, std::shared_ptr<revocation::revocation_store> store,
                          std::int64_t leeway) {
  server.route(web::method::post, "/tokens/revoke", [store, leeway](web::request& req, web::response& res) {
    if (!store) {
      return answer_json(res, 503,
                         {{"error",
                           "no place to keep revocations: set KORVEX_REDIS_URL or "
                           "KORVEX_REVOCATION_FILE"}});
    }
    // This is declared outside the try so the store_error handler can log which entry failed.
    revocation::entry wanted;
    try {
      wanted = revocation::entry_from_body(req.body(), leeway);
      store->revoke(wanted);
    } catch (const revocation::bad_request& error) {
      return answer_json(res, 400, {{"error", error.what()}});
    } catch (const revocation::store_error& error) {
      spdlog::error("token revocation {}: {}", wanted.field(), error.what());
      // `applied` separates an entry already in force in this gateway but not saved (500) from one
      // not kept at all (503).
      return answer_json(res, error.applied ? 500 : 503, {{"error", error.what()}});
    }
    nlohmann::json kept{{"revoked", wanted.field()}, {"kept_until", nullptr}};
    // kept_for_good marks a revocation with no end. For it, kept_until stays JSON null instead of
    // carrying the marker value.
    if (wanted.kept_until != revocation::kept_for_good) kept["kept_until"] = wanted.kept_until;
    spdlog::info("token revocation {} kept until {}", wanted.field(), kept["kept_until"].dump());
    answer_json(res, 200, kept);
  });
}

}  // namespace korvex
