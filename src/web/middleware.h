#pragma once

#include "web/request.h"
#include "web/response.h"

namespace web {

// The context-middleware slot of the server: runs before routing for every
// HTTP request (never for WebSocket upgrades). before_handle may complete the
// response early with res.end(); then no route runs (the CORS headers are
// still added). It may also hold the request with res.hold() while it waits
// for something of its own, and let it go on to its route later.
class middleware {
 public:
  virtual ~middleware() = default;
  virtual void before(request& req, response& res) = 0;
  virtual void after(request& req, response& res) = 0;
};

// Convenience base for a middleware with a typed per-request context: the
// route handlers read it back with req.context<Context>().
template <class Context>
class context_middleware : public middleware {
 public:
  using context = Context;

  virtual void before_handle(request& req, response& res, Context& ctx) = 0;
  virtual void after_handle(request&, response&, Context&) {}

  void before(request& req, response& res) final { before_handle(req, res, req.context<Context>()); }
  void after(request& req, response& res) final { after_handle(req, res, req.context<Context>()); }
};

}  // namespace web
