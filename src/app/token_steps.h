#pragma once
// The start-up step of token verification: the rules from the settings and,
// when a JWK Set file is named, its keys.

#include <memory>

#include "app/config.h"
#include "http/key_set_file.h"
#include "http/token_verifier.h"

namespace korvex {

// The verifier every route and the WebSocket endpoint share; `key_file` is
// set when the settings name a JWK Set file. Null when that file cannot be
// used; the reason has been logged then.
std::shared_ptr<api::token_verifier> token_verifier_for(const config& settings,
                                                        std::unique_ptr<api::key_set_file>& key_file);

}  // namespace korvex
