#pragma once

#include "web/response.h"

#include <functional>
#include <memory>
#include <mutex>

namespace web::detail {

// The one-shot hand-over of a response from whoever produced it to the
// connection that sends it (or, for a request that middleware held, of the
// word to go on: a response not ended). Whatever drops the last reference
// without completing answers 500, so a lost responder never leaves a client
// waiting.
class completion {
 public:
  using sink = std::function<void(response)>;

  explicit completion(sink deliver) : deliver_(std::move(deliver)) {}
  ~completion();
  completion(const completion&) = delete;
  completion& operator=(const completion&) = delete;

  // Delivers the first response given; later ones are ignored.
  void complete(response res);
  // Headers set before the handler deferred (by the middleware, such as the
  // rate-limit fields) go with the answer, unless it sets them itself.
  void keep_headers(const boost::beast::http::fields& headers) { kept_ = headers; }

 private:
  std::mutex mutex_;
  sink deliver_;
  boost::beast::http::fields kept_;
};

// Makes a request's completion when its handler defers: most requests are
// answered before their handler returns and need none.
class completion_source {
 public:
  virtual std::shared_ptr<completion> make_completion() = 0;
  // Makes a request's completion when middleware holds it: an ended
  // response is its answer, any other lets it go on to its route.
  virtual std::shared_ptr<completion> make_resumption() = 0;

 protected:
  ~completion_source() = default;
};

}  // namespace web::detail
