/*
 * Ties a response to a later answer: defer() and hold() make one shared completion from the
 * server's source and hand it out in a responder or held_request; the first complete() delivers,
 * and a completion destroyed undelivered delivers an ended 500.
 */
#include "web/response.h"

#include "web/completion.h"
#include "web/log.h"

namespace web {

namespace detail {

completion::~completion() {
  if (!deliver_) return;
  log(log_level::error, "deferred response dropped without an answer");
  // Ended, so that a held request answers it instead of going on.
  response failure(500);
  failure.end();
  deliver_(std::move(failure));
}

void completion::complete(response res) {
  sink deliver;
  {
    std::lock_guard lock(mutex_);
    // Taking the sink out under the lock makes delivery happen once: a second call, from any copy,
    // finds it null.
    deliver = std::move(deliver_);
    deliver_ = nullptr;
  }
  if (!deliver) return;
  // Each header kept at defer() or hold() is added only when the answer has none of that name.
  for (const auto& field : kept_) {
    if (res.headers().find(field.name_string()) == res.headers().end())
      res.headers().insert(field.name_string(), field.value());
  }
  deliver(std::move(res));
}

}  // namespace detail

void response::set_header(std::string_view name, std::string_view value) { headers_.set(name, value); }

std::string response::header(std::string_view name) const {
  auto it = headers_.find(name);
  return it == headers_.end() ? std::string{} : std::string(it->value());
}

bool response::has_header(std::string_view name) const { return headers_.find(name) != headers_.end(); }

responder response::defer() {
  // Without a source the responder holds no completion, and completing it does nothing.
  if (!completion_ && source_) {
    completion_ = source_->make_completion();
    completion_->keep_headers(headers_);
  }
  return responder(completion_);
}

held_request response::hold() {
  if (!completion_ && source_) {
    completion_ = source_->make_resumption();
    completion_->keep_headers(headers_);
  }
  // No route runs now.
  end();
  return held_request(completion_);
}

void responder::complete(response res) const {
  if (completion_) completion_->complete(std::move(res));
}

void held_request::proceed(response start) const {
  // Clears the end() that hold() set, so the route runs.
  start.ended_ = false;
  if (completion_) completion_->complete(std::move(start));
}

void held_request::answer(response answer) const {
  answer.end();
  if (completion_) completion_->complete(std::move(answer));
}

}  // namespace web
