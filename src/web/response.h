#pragma once

#include <memory>
#include <string>
#include <string_view>

#include <boost/beast/http/fields.hpp>

namespace web {

namespace detail {
class completion;
class completion_source;
}  // namespace detail

class responder;
class held_request;

// The answer of a handler. By default it is sent when the handler returns;
// after defer() it is sent when the returned responder completes it.
class response {
 public:
  response() = default;
  explicit response(int status, std::string body = {}) : status_(status), body_(std::move(body)) {}

  int status() const { return status_; }
  void set_status(int status) { status_ = status; }

  const std::string& body() const { return body_; }
  std::string& body() { return body_; }
  void set_body(std::string body) { body_ = std::move(body); }

  // Replaces every earlier value of the header.
  void set_header(std::string_view name, std::string_view value);
  std::string header(std::string_view name) const;
  bool has_header(std::string_view name) const;
  const boost::beast::http::fields& headers() const { return headers_; }
  boost::beast::http::fields& headers() { return headers_; }

  // Completes the response early from middleware: no route runs.
  void end() { ended_ = true; }
  bool ended() const { return ended_; }

  // Hands the answer to another thread: nothing is sent when the handler
  // returns; the connection waits (without holding an I/O thread) until
  // responder::complete is called, from any thread. A responder dropped
  // without completing answers 500. The headers set before the call go
  // with the answer given later, unless it sets them itself.
  responder defer();
  bool deferred() const { return completion_ != nullptr; }

  // From middleware: the request waits (without holding an I/O thread) and
  // no route runs until the returned held_request lets it go on or answers
  // it, from any thread. Dropped without either, it answers 500. The headers
  // set before the call go with whatever answer comes, unless it sets them.
  held_request hold();

  // Used by the server: where defer() gets its completion, made only when a
  // handler defers.
  void attach_completion_source(detail::completion_source* source) { source_ = source; }

 private:
  friend class held_request;

  int status_ = 200;
  std::string body_;
  boost::beast::http::fields headers_;
  bool ended_ = false;
  detail::completion_source* source_ = nullptr;
  std::shared_ptr<detail::completion> completion_;
};

// Completes a deferred response once; copies share the same completion, and
// later calls are ignored. Safe from any thread, also after the client has
// gone or the server has stopped (then nothing is sent).
class responder {
 public:
  responder() = default;
  explicit responder(std::shared_ptr<detail::completion> c) : completion_(std::move(c)) {}

  void complete(response res) const;

 private:
  std::shared_ptr<detail::completion> completion_;
};

// Lets a held request go, once; copies share it, and later calls are
// ignored. Safe from any thread, also after the client has gone or the
// server has stopped (then nothing runs and nothing is sent).
class held_request {
 public:
  held_request() = default;
  explicit held_request(std::shared_ptr<detail::completion> c) : completion_(std::move(c)) {}

  // The request goes on to its route, whose response starts as `start`.
  void proceed(response start = {}) const;
  // The request is answered with `answer`; no route runs.
  void answer(response answer) const;

 private:
  std::shared_ptr<detail::completion> completion_;
};

}  // namespace web
