/*
 * Builds the shared token verifier from the issuer, audience, leeway and an optional shared
 * secret, where an empty token_key means no secret. When a JWK Set file is named, it also loads
 * that file into `key_file`, bound to the same verifier.
 */
#include "app/token_steps.h"

#include <spdlog/spdlog.h>

namespace korvex {

std::shared_ptr<api::token_verifier> token_verifier_for(const config& settings,
                                                        std::unique_ptr<api::key_set_file>& key_file) {
  std::optional<std::string> secret;
  if (!settings.token_key.empty()) secret = settings.token_key;
  auto verifier = std::make_shared<api::token_verifier>(
      api::token_rules{settings.token_issuer, std::make_shared<const api::token_keys>(secret), settings.token_audience,
                       static_cast<std::int64_t>(settings.token_leeway_sec)});
  if (settings.token_jwks_file.empty()) return verifier;
  try {
    // On a throw, `key_file` stays unset and null is returned, so start-up fails.
    key_file = std::make_unique<api::key_set_file>(settings.token_jwks_file, secret, verifier);
  } catch (const std::exception& error) {
    spdlog::critical("token keys: {}", error.what());
    return nullptr;
  }
  return verifier;
}

}  // namespace korvex
