#include "http/http_context.h"

#include <algorithm>
#include <functional>
#include <string_view>

#include <spdlog/spdlog.h>

namespace api {
namespace {

// The scheme word and its blank ("Bearer "); they are not compared, so any
// seven characters will do.
constexpr std::size_t scheme_length = 7;

}  // namespace

void http_context::refuse(web::request& req, web::response& res, bool read, std::uint64_t login) const {
  res.set_status(403);
  res.set_body({});
  res.end();
  if (audit && !read) audit->refused(req, login, res);
}

http_context::http_context(std::shared_ptr<const token_verifier> tokens) : tokens_(std::move(tokens)) {}

void http_context::before_handle(web::request& req, web::response& res, context& ctx) {
  // Read in place: the header outlives the verification.
  const auto field = req.headers().find(boost::beast::http::field::authorization);
  const std::string_view authorization =
      field == req.headers().end() ? std::string_view{} : std::string_view(field->value());
  const bool read = req.method() == web::method::get || req.method() == web::method::head;
  if (authorization.empty()) {
    refuse(req, res, read);
    return;
  }
  // A value shorter than the scheme leaves an empty token, which verify_token
  // refuses like any other.
  const std::string_view token = authorization.substr(std::min(scheme_length, authorization.size()));
  try {
    const token_grant grant = tokens_->verify(token);
    if (!read && !grant.may_trade) {
      spdlog::error("a read-only token of login {} refused on a trading route", grant.login);
      refuse(req, res, read, grant.login);
      return;
    }
    ctx.login = grant.login;
  } catch (const std::exception& e) {
    spdlog::error("error while parsing token: {}", e.what());
    refuse(req, res, read);
    return;
  } catch (...) {
    refuse(req, res, read);
    return;
  }
  if (!limits) return;
  auto& limiter = read ? limits->reads : limits->trades;
  if (!limiter.limit().enabled()) return;
  const std::string& policy = read ? limits->reads_policy : limits->trades_policy;
  // A request that waits for its lease's top-up is held, and let go on (or
  // refused) by the top-up's answer; its audit line, if refused, is begun
  // now, while the request is at hand.
  const auto hold = [&]() -> korvex::limits::login_limiter::waiter {
    auto entry = audit && !read ? audit->begin(req, ctx.login) : nullptr;
    return [held = res.hold(), policy, entry = std::move(entry)](const korvex::limits::login_limiter::decision& made) {
      web::response answer;
      if (answer_limited(answer, policy, made)) return held.proceed(std::move(answer));
      if (entry) entry->finish(answer);
      held.answer(std::move(answer));
    };
  };
  // By reference: the limiter's std::function then needs no allocation.
  const auto taken = limiter.take_or_wait(ctx.login, std::ref(hold));
  if (!taken || answer_limited(res, policy, *taken)) return;
  res.end();
  if (audit && !read) audit->refused(req, ctx.login, res);
}

std::uint64_t login_of(web::request& req) { return req.context<http_context::context>().login; }

}  // namespace api
