#pragma once
// What a trade with an "Idempotency-Key" answers when it does not run: the
// kept answer of its first request, marked as a replay; 409 while that
// request runs or its outcome is unknown; 422 for a key used for another
// request; 503 when the store has no room or cannot be reached. Every
// refusal that asks the client to come back says when in "Retry-After".

#include "idempotency/idempotency_store.h"
#include "web/response.h"

#include <string>

namespace api {

inline constexpr const char* idempotency_header = "Idempotency-Key";
// "true" on every answer that repeats an earlier one instead of trading.
inline constexpr const char* replayed_header = "Idempotent-Replayed";

// The answer to a claim that did not come out `first`.
web::response claim_answer(const claim_outcome& outcome);

// 400, or `status`, with the error body of code 3 and `message`: the
// refusals of a bad or reused key.
void answer_key_error(web::response& res, int status, const std::string& message);

kept_answer to_kept(const web::response& res);

}  // namespace api
