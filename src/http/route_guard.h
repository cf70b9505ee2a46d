#pragma once
// The error rule around every /v1 route handler: a gateway error answers 400
// with the error body, any other standard exception 500 with an empty body;
// both are logged.

#include <exception>
#include <functional>
#include <stdexcept>
#include <string>

#include <nlohmann/json.hpp>

#include "mt5/errors.h"
#include "web/server.h"

namespace api {

// 400 with {"code","error"}; logs "req: {}, resp: {}" with the target.
void answer_gateway_error(const web::request& req, web::response& res, const korvex::exception& e);
// 500 with an empty body and no content type; logs the exception's text.
void answer_internal_error(web::response& res, const std::exception& e);

// Runs `steps` under the error rule. Anything that is not a standard
// exception is left to the server.
template <class Steps>
void guarded(const web::request& req, web::response& res, Steps&& steps) {
  try {
    steps();
  } catch (const korvex::exception& e) {
    answer_gateway_error(req, res, e);
  } catch (const std::exception& e) {
    answer_internal_error(res, e);
  }
}

// Runs `steps` under the error rule, which then also answers 500 for what is
// no standard exception: for work where nothing may escape, such as the
// foreign library below a trade or a read on a pool's worker. `work` names
// it in that answer's log line. True when `steps` ended without throwing.
template <class Steps>
bool guarded_fully(const web::request& req, web::response& res, const char* work, Steps&& steps) {
  bool completed = false;
  try {
    guarded(req, res, [&] {
      steps();
      completed = true;
    });
  } catch (...) {
    answer_internal_error(res,
                          std::runtime_error(std::string("a ") + work + " failed with an exception of unknown type"));
  }
  return completed;
}

// A copy of the request with only its target, kept for the log line of an
// error answered later, on another thread.
inline web::request target_only(const web::request& req) { return web::request(req.method(), req.target(), {}, {}); }

// A handler whose steps run under the error rule.
web::handler guarded_route(std::function<void(web::request&, web::response&)> steps);

// A handler that answers 200 with the document that `document` builds from
// the request, as an api::json value, under the error rule.
web::handler json_route(std::function<nlohmann::json(web::request&)> document);

// The same for a document whose JSON text `write` appends directly to the
// string it is given: the answer's body, whose room the connection keeps
// from one answer to the next. What a writer that throws wrote is not sent.
web::handler json_text_route(std::function<void(web::request&, std::string& out)> write);

}  // namespace api
