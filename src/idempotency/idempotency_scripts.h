#pragma once
// The Lua scripts that keep idempotency keys in Redis, each one atomic step
// on one key's hash (fields: fingerprint, owner, state, until, status,
// type, body). Times are Redis's own clock in milliseconds, so gateways
// whose clocks differ still agree on every deadline.

#include "redis/script.h"

namespace api::idempotency_scripts {

// KEYS[1] the key; ARGV fingerprint, owner, running ms, late window ms,
// lifetime ms. Answers {"first"}, {"replay", status, type, body},
// {"in_progress", wait ms}, {"unknown", wait ms}, {"lost"} or {"mismatch"}.
const korvex::redis::script& claim();

// KEYS[1] the key; ARGV owner, "1" for a provisional answer, status, type,
// body, late window ms. Answers 1 when the answer was kept.
const korvex::redis::script& settle();

// KEYS[1] the key; ARGV owner. Answers 1 when the claim was given up.
const korvex::redis::script& release();

}  // namespace api::idempotency_scripts
