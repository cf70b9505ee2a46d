#pragma once
// The authentication middleware: every HTTP request must carry a bearer token
// in "Authorization"; the token's login goes into the request context, and
// any refusal answers 403 before routing. A read-only token is refused so on
// every method but GET and HEAD: every trading route.

#include <cstdint>
#include <memory>
#include <string>

#include "http/audit_trail.h"
#include "http/rate_limits.h"
#include "http/token_verifier.h"
#include "web/middleware.h"

namespace api {

struct auth_context {
  // The login of the verified token.
  std::uint64_t login = 0;
};

class http_context : public web::context_middleware<auth_context> {
 public:
  // Verifies with `tokens`, which the WebSocket endpoint may share.
  explicit http_context(std::shared_ptr<const token_verifier> tokens);
  // The token's login pays a read (GET, HEAD) or a trade (any other method)
  // before its request is routed; none when null. Set by start-up before the
  // server runs.
  std::shared_ptr<login_limits> limits;
  // Where a request that could trade (any method but GET and HEAD) and is
  // refused here leaves its line; none when null. The routes write the
  // lines of the requests let through.
  std::shared_ptr<const audit_trail> audit;

  void before_handle(web::request& req, web::response& res, context& ctx) override;

 private:
  // Answers 403 with an empty body.
  void refuse(web::request& req, web::response& res, bool read, std::uint64_t login = 0) const;

  const std::shared_ptr<const token_verifier> tokens_;
};

// The login that http_context stored for this request.
std::uint64_t login_of(web::request& req);

}  // namespace api
