#pragma once
// The start-up step of token revocation: where the revocations are kept
// (the fleet's Redis when there is one, else KORVEX_REVOCATION_FILE), every
// list handed to the token verifier, and the operators' route
// POST /tokens/revoke.

#include <memory>

#include "app/config.h"
#include "http/token_verifier.h"
#include "redis/client.h"
#include "revocation/revocation_store.h"
#include "web/server.h"

namespace korvex {

// In `store`: null when there is neither Redis nor a file. False when the
// file exists and cannot be read; the reason has been logged then.
bool keep_revocations(const config& settings, const std::shared_ptr<redis::client>& redis,
                      const std::shared_ptr<api::token_verifier>& tokens,
                      std::shared_ptr<revocation::revocation_store>& store);

// POST /tokens/revoke on `server` (the operators' listener): 200 with the
// entry kept, 400 for a body of another form, 503 when the store could not
// keep it (or there is none), 500 when it is in force here but not saved.
void add_revocation_route(web::server& server, std::shared_ptr<revocation::revocation_store> store,
                          std::int64_t leeway);

}  // namespace korvex
