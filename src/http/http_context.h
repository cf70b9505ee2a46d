#pragma once
// The authentication middleware: every HTTP request must carry a bearer token
// in "Authorization"; the token's login goes into the request context, and
// any refusal answers 403 before routing.

#include <cstdint>
#include <string>

#include "http/token_verifier.h"
#include "web/middleware.h"

namespace api {

struct auth_context {
  // The login of the verified token.
  std::uint64_t login = 0;
};

class http_context : public web::context_middleware<auth_context> {
 public:
  // The configured issuer and key (used as the HMAC key bytes as they are).
  http_context(std::string token_issuer, std::string token_key);

  void before_handle(web::request& req, web::response& res, context& ctx) override;

 private:
  const token_verifier tokens_;
};

// The login that http_context stored for this request.
std::uint64_t login_of(web::request& req);

}  // namespace api
