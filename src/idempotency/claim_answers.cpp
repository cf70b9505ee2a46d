/*
 * Turns a claim_outcome that did not come out `first` into its HTTP answer. A replay copies the
 * kept status, type and body. A lost key answers as a time-out. Waiting outcomes get an error body
 * plus a Retry-After taken from the outcome's wait. A mismatch gets 422. Anything else gets 503
 * with a one-second wait.
 */
#include "idempotency/claim_answers.h"

#include "json/messages.h"
#include "mt5/errors.h"
#include "web/rate_limiter.h"

namespace api {
namespace {

// The code and text of every answer that asks a client to slow down.
constexpr MTAPIRES too_many_requests = 10024;

void answer_error(web::response& res, int status, MTAPIRES code, const std::string& message) {
  res.set_status(status);
  res.set_header("Content-Type", "application/json");
  // With an empty message the exception carries only its code; otherwise it carries the given text
  // as well.
  res.set_body(korvex::error_body(message.empty() ? korvex::exception(code) : korvex::exception(code, message)).dump());
}

web::response replayed(const kept_answer& kept) {
  web::response res(kept.status, kept.body);
  // A kept answer with no content type is replayed without a Content-Type header rather than with
  // an empty one.
  if (!kept.content_type.empty()) res.set_header("Content-Type", kept.content_type);
  res.set_header(replayed_header, "true");
  return res;
}

// Come back when the present state has ended, not a moment before it.
web::response come_back(int status, std::chrono::milliseconds wait, MTAPIRES code, const std::string& message) {
  web::response res;
  answer_error(res, status, code, message);
  // The wait is turned into whole seconds by web::retry_after_seconds, so the header always holds
  // an integer.
  res.set_header("Retry-After", std::to_string(web::retry_after_seconds(wait)));
  return res;
}

}  // namespace

web::response claim_answer(const claim_outcome& outcome) {
  using kind = claim_outcome::kind;
  switch (outcome.what) {
    case kind::replay:
      return replayed(outcome.answer);
    case kind::lost: {
      // Nobody will learn what the first request did: it answers as a
      // request whose verdict never came.
      web::response res;
      // Marked as replayed, because this answer stands for the first request's outcome and no
      // trade runs for it.
      answer_error(res, 400, MT_RET_REQUEST_TIMEOUT, {});
      res.set_header(replayed_header, "true");
      return res;
    }
    case kind::in_progress:
      return come_back(409, outcome.wait, MT_RET_ERR_PARAMS, "Idempotency-Key is in use by a request in progress");
    case kind::unknown:
      return come_back(409, outcome.wait, MT_RET_ERR_PARAMS,
                       "Idempotency-Key: the outcome of its request is not known yet");
    case kind::mismatch: {
      web::response res;
      answer_key_error(res, 422, "Idempotency-Key was used for another request");
      return res;
    }
    case kind::full:
      return come_back(503, outcome.wait, too_many_requests, "Too many requests");
    // Both kinds fall through to the 503 below, with MT_RET_ERR_CONNECTION and a fixed one-second
    // wait.
    case kind::first:
    case kind::unavailable:
      break;
  }
  return come_back(503, std::chrono::seconds(1), MT_RET_ERR_CONNECTION, "Idempotency-Keys cannot be checked now");
}

void answer_key_error(web::response& res, int status, const std::string& message) {
  answer_error(res, status, MT_RET_ERR_PARAMS, message);
}

// The content type is stored as the response header returns it, so replayed() can tell whether one
// was set.
kept_answer to_kept(const web::response& res) { return {res.status(), res.header("Content-Type"), res.body()}; }

}  // namespace api
