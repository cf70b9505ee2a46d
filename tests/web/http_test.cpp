/*
 * Tests the web server end to end over loopback sockets. The fixture's start builds a
 * running_server with a login middleware and a fixed set of routes; each test then talks to it
 * through http_client and checks status, headers, body and log lines. The middleware hands the
 * requests it holds to a mutex-guarded vector, and next_held pops them from there. The /deferred
 * route passes its responder to a promise that the test completes from another thread. server_ is
 * optional, so a test can pass its own settings or app, and can reset it to stop the server
 * mid-test.
 */
#include "running_server.h"
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <atomic>
#include <functional>
#include <future>
#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <stdexcept>
#include <thread>
#include <vector>

namespace web::test {
namespace {

using korvex::test::header_list;
using korvex::test::http_client;
using korvex::test::http_reply;

// Filled by login_middleware for each request and read back by the /login route.
struct login_context {
  std::uint64_t login = 0;
};

// Lets a request through when it carries "X-Login", and refuses it with 403
// otherwise, like the gateway's authentication. One that carries "X-Hold"
// is held and handed to `on_hold`, as a limiter holds a request that waits.
class login_middleware final : public context_middleware<login_context> {
 public:
  explicit login_middleware(std::function<void(held_request)> hold) : on_hold(std::move(hold)) {}

  // A request without X-Login is ended here with 403 and never routed; std::stoull throws on a
  // value that is not a number.
  void before_handle(request& req, response& res, login_context& ctx) override {
    auto value = req.header("X-Login");
    if (value.empty()) {
      res.set_status(403);
      res.end();
      return;
    }
    ctx.login = std::stoull(value);
    // The header is set before holding so that tests can see what the middleware wrote survive the
    // hold.
    if (req.header("X-Hold").empty()) return;
    res.set_header("X-Before-Hold", "kept");
    on_hold(res.hold());
  }

  const std::function<void(held_request)> on_hold;
};

// /login echoes the login back, so passing tests expect the body "77".
const header_list with_login = {{"X-Login", "77"}};

// allowed_headers stays "*" for ordinary answers; preflight tests pass the list they expect
// instead.
void expect_cors(const http_reply& reply, const std::string& origin, const std::string& allowed_headers = "*") {
  EXPECT_EQ(reply.header("Access-Control-Allow-Origin"), origin);
  EXPECT_EQ(reply.header("Access-Control-Allow-Methods"), "*");
  EXPECT_EQ(reply.header("Access-Control-Allow-Headers"), allowed_headers);
}

class http_server : public ::testing::Test {
 protected:
  // The name and origin are forced onto whatever settings are passed, so every test compares
  // against these same two values.
  void start(server_settings settings = test_settings()) {
    settings.server_name = "korvex-test";
    settings.cors.origin = "https://app.example";
    server_.emplace(
        [this](server& app) {
          // Runs on the server's threads while the test reads held_, hence the lock.
          app.use_middleware(std::make_shared<login_middleware>([this](held_request held) {
            std::lock_guard lock(held_mutex_);
            held_.push_back(std::move(held));
          }));
          app.route(method::get, "/login", [](request& req, response& res) {
            res.set_body(std::to_string(req.context<login_context>().login));
          });
          app.route(method::get, "/orders/<int>", [](request& req, response& res) {
            res.set_header("Content-Type", "text/plain");
            res.set_body("order " + std::to_string(req.int_param(0)));
          });
          app.route(method::get, "/throws", [](request&, response& res) {
            res.set_body("partial");
            throw std::runtime_error("handler failed {0}");
          });
          app.route(method::get, "/own-cors", [](request&, response& res) {
            res.set_header("Access-Control-Allow-Origin", "https://other.example");
          });
          app.route(method::post, "/echo", [](request& req, response& res) { res.set_body(req.body()); });
          // Each "X-" field of the request as "name=value;", in order,
          // after "kept;" when the fields are in the connection's memory
          // rather than copied to the heap.
          app.route(method::get, "/fields", [](request& req, response& res) {
            // "kept;" is written only when the field list's allocator is not the default heap
            // resource.
            if (req.headers().get_allocator().resource() != std::pmr::get_default_resource()) res.body() = "kept;";
            for (const auto& field : req.headers()) {
              if (field.name_string().starts_with("X-"))
                res.body().append(field.name_string()).append("=").append(field.value()).append(";");
            }
          });
          // A promise can be set only once, so each fixture may request /deferred only once.
          app.route(method::get, "/deferred", [this](request&, response& res) {
            auto done = res.defer();
            pending_.set_value(done);
          });
          // The responder is discarded without being completed, which the dropped-response test
          // expects to become a 500.
          app.route(method::get, "/deferred-dropped", [](request&, response& res) { res.defer(); });
          // The same handler serves GET and HEAD, appending n 'x' bytes to the body the connection
          // lends.
          const auto append = [](request& req, response& res) {
            res.body().append(static_cast<std::size_t>(req.int_param(0)), 'x');
          };
          app.route(method::get, "/append/<int>", append);
          app.route(method::head, "/append/<int>", append);
          // The body is written before the 204 status; the test expects it not to be sent.
          app.route(method::get, "/no-content", [](request&, response& res) {
            res.body() += "never sent";
            res.set_status(204);
          });
          app.catch_all([](request&, response& res) { res.set_status(404); });
        },
        settings);
  }

  http_client client() { return http_client("127.0.0.1", server_->port()); }

  // The next request the middleware held.
  held_request next_held() {
    // If nothing is held in time, the expectation fails and an empty held_request is returned.
    EXPECT_TRUE(eventually([this] {
      std::lock_guard lock(held_mutex_);
      return !held_.empty();
    }));
    std::lock_guard lock(held_mutex_);
    if (held_.empty()) return {};
    held_request next = std::move(held_.front());
    held_.erase(held_.begin());
    return next;
  }

  // Members are destroyed in reverse order, so server_ stops before held_ and pending_ are
  // destroyed.
  log_recorder log_;
  std::promise<responder> pending_;
  std::mutex held_mutex_;
  std::vector<held_request> held_;
  std::optional<running_server> server_;
};

// Three requests on one connection check keep-alive; the fourth asks for close and the server must
// then close the socket.
TEST_F(http_server, answers_with_server_name_length_and_keep_alive) {
  start();
  auto c = client();
  for (int i = 0; i < 3; ++i) {
    auto reply = c.request("GET", "/orders/" + std::to_string(i), with_login);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "order " + std::to_string(i));
    EXPECT_EQ(reply.header("Server"), "korvex-test");
    EXPECT_EQ(reply.header("Content-Length"), std::to_string(reply.body.size()));
    EXPECT_EQ(reply.header("Content-Type"), "text/plain");
  }
  auto closing = c.request("GET", "/orders/1", {{"X-Login", "1"}, {"Connection", "close"}});
  EXPECT_EQ(closing.header("Connection"), "close");
  EXPECT_TRUE(c.wait_closed(std::chrono::seconds(5)));
  EXPECT_TRUE(log_.wait_for(log_level::debug, "Request: GET /orders/0"));
}

// The connection lends each handler its body buffer; whatever the answers
// before it wrote, or left unsent, a handler starts from an empty body.
TEST_F(http_server, each_answer_of_a_connection_starts_from_an_empty_body) {
  start();
  auto c = client();
  struct step {
    const char* method;
    std::string target;
    unsigned status;
    std::size_t length;
    std::size_t body;
  };
  // length is the expected Content-Length and body is the expected body size; the HEAD step
  // expects 5 and 0, and the small answers after the 40000-byte one must carry no leftover bytes.
  const std::vector<step> steps = {
      {"GET", "/append/40000", 200, 40000, 40000},
      {"GET", "/append/3", 200, 3, 3},
      {"GET", "/no-content", 204, 0, 0},
      {"GET", "/append/0", 200, 0, 0},
      {"HEAD", "/append/5", 200, 5, 0},
      {"GET", "/append/2", 200, 2, 2},
  };
  for (const step& s : steps) {
    const auto reply = c.request(s.method, s.target, with_login);
    EXPECT_EQ(reply.status, s.status) << s.method << " " << s.target;
    // A 204 must carry no Content-Length, so the expected value is empty.
    EXPECT_EQ(reply.header("Content-Length"), s.status == 204 ? "" : std::to_string(s.length)) << s.target;
    EXPECT_EQ(reply.body, std::string(s.body, 'x')) << s.method << " " << s.target;
  }
}

// A request's fields live in memory that its connection keeps and hands
// out again for the next request: requests with fields of every size, one
// after another and two in one write, each reach the route with exactly
// their own fields, still in that memory.
TEST_F(http_server, each_request_of_a_connection_reaches_its_route_with_its_own_fields) {
  start();
  struct fields {
    std::size_t count;
    std::size_t length;
    char fill;
  };
  // X-Login also starts with "X-", so it is echoed too; for example {1, 10, 'a'} expects
  // "kept;X-Login=77;X-F0=aaaaaaaaaa;".
  const auto headers_of = [](const fields& f) {
    header_list headers = with_login;
    for (std::size_t i = 0; i < f.count; ++i)
      headers.push_back({"X-F" + std::to_string(i), std::string(f.length, f.fill)});
    return headers;
  };
  const auto echo_of = [&](const fields& f) {
    std::string echo = "kept;";
    for (const auto& [name, value] : headers_of(f)) echo += name + "=" + value + ";";
    return echo;
  };
  // Small, past the memory kept (4 KiB, 48 KiB), and small again.
  const fields steps[] = {{1, 10, 'a'}, {40, 100, 'b'}, {2, 5, 'c'}, {24, 2000, 'd'}, {0, 0, 'e'}, {3, 1, 'f'}};
  auto c = client();
  for (const fields& step : steps) {
    const auto reply = c.request("GET", "/fields", headers_of(step));
    EXPECT_EQ(reply.status, 200u) << step.fill;
    EXPECT_EQ(reply.body, echo_of(step)) << step.fill;
  }
  const auto raw = [&](const fields& f) {
    std::string text = "GET /fields HTTP/1.1\r\nHost: x\r\n";
    for (const auto& [name, value] : headers_of(f)) text += name + ": " + value + "\r\n";
    return text + "\r\n";
  };
  // The larger request goes first, so the smaller one must be parsed from the bytes left over
  // after it in the same read.
  c.send_raw(raw(steps[1]) + raw(steps[0]));
  EXPECT_EQ(c.read_reply().body, echo_of(steps[1]));
  EXPECT_EQ(c.read_reply().body, echo_of(steps[0]));
}

TEST_F(http_server, adds_cors_headers_to_every_answer) {
  start();
  auto c = client();
  struct cors_case {
    std::string method, target;
    header_list headers;
    unsigned status;
  };
  // Covers a middleware refusal, the catch-all 404, a POST to a GET-only route, and a handler
  // exception; all must carry the CORS headers.
  const std::vector<cors_case> cases = {
      {"GET", "/login", with_login, 200},  {"GET", "/login", {}, 403},          {"GET", "/nowhere", with_login, 404},
      {"POST", "/login", with_login, 404}, {"GET", "/throws", with_login, 500},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.target);
    auto reply = c.request(k.method, k.target, k.headers);
    EXPECT_EQ(reply.status, k.status);
    expect_cors(reply, "https://app.example");
  }
  // A header the handler set is kept.
  auto own = c.request("GET", "/own-cors", with_login);
  // The handler's origin is kept while the missing methods header is still added.
  EXPECT_EQ(own.header("Access-Control-Allow-Origin"), "https://other.example");
  EXPECT_EQ(own.header("Access-Control-Allow-Methods"), "*");
}

TEST_F(http_server, middleware_refuses_early_or_hands_its_context_to_the_route) {
  start();
  auto c = client();
  // The middleware ended the response, so the body is empty.
  auto refused = c.request("GET", "/login");
  EXPECT_EQ(refused.status, 403u);
  EXPECT_EQ(refused.body, "");
  auto passed = c.request("GET", "/login", with_login);
  EXPECT_EQ(passed.status, 200u);
  EXPECT_EQ(passed.body, "77");
  // The middleware runs before routing: unknown paths are refused too.
  EXPECT_EQ(c.request("GET", "/nowhere").status, 403u);
}

TEST_F(http_server, handler_exception_answers_500_with_an_empty_body) {
  start();
  auto c = client();
  auto reply = c.request("GET", "/throws", with_login);
  EXPECT_EQ(reply.status, 500u);
  EXPECT_EQ(reply.body, "");
  // The message contains braces, and the log must hold it literally.
  EXPECT_TRUE(log_.wait_for(log_level::error, "handler failed {0}"));
  // The worker survived: the server still answers.
  EXPECT_EQ(c.request("GET", "/login", with_login).status, 200u);
}

TEST_F(http_server, preflight_goes_through_the_middleware_unless_answered_early) {
  // Without answer_preflight, this OPTIONS request meets the middleware and has no X-Login, so it
  // gets 403.
  const header_list preflight = {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "POST"}};
  start();
  // Off by default: the preflight meets the middleware like any request.
  EXPECT_EQ(client().request("OPTIONS", "/echo", preflight).status, 403u);
}

TEST_F(http_server, preflight_answered_at_once_when_switched_on) {
  const header_list preflight = {{"Origin", "https://app.example"}, {"Access-Control-Request-Method", "POST"}};
  auto settings = test_settings();
  settings.cors.answer_preflight = true;
  start(settings);
  auto c = client();
  auto reply = c.request("OPTIONS", "/echo", preflight);
  EXPECT_EQ(reply.status, 204u);
  EXPECT_EQ(reply.body, "");
  // A preflight 204 carries neither a body nor Content-Length.
  EXPECT_FALSE(reply.has_header("Content-Length"));
  // "*" would not cover Authorization: a preflight is told the headers.
  expect_cors(reply, "https://app.example", "Authorization, Content-Type");
  auto asked = preflight;
  asked.emplace_back("Access-Control-Request-Headers", "authorization,content-type,x-trace");
  // When the request names headers, they are echoed back exactly as sent.
  expect_cors(c.request("OPTIONS", "/echo", asked), "https://app.example", "authorization,content-type,x-trace");
  // An OPTIONS without the preflight headers is an ordinary request.
  auto ordinary = c.request("OPTIONS", "/echo", {{"Origin", "x"}, {"Access-Control-Request-Headers", "x-trace"}});
  EXPECT_EQ(ordinary.status, 403u);
  expect_cors(ordinary, "https://app.example");
}

TEST_F(http_server, deferred_response_completes_later_while_others_are_served) {
  start();
  // Becomes ready once the /deferred route has run and handed over its responder.
  auto taken = pending_.get_future();
  std::promise<http_reply> deferred_reply;
  std::thread waiting([&] {
    // Blocks in http_request until the deferred response is completed.
    deferred_reply.set_value(korvex::test::http_request("127.0.0.1", server_->port(), "GET", "/deferred", with_login));
  });
  ASSERT_EQ(taken.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  responder done = taken.get();

  // Both I/O threads are free: several other connections are served.
  for (int i = 0; i < 4; ++i) EXPECT_EQ(client().request("GET", "/orders/5", with_login).status, 200u);
  auto result = deferred_reply.get_future();
  // A zero wait shows the deferred reply has not arrived while the other requests were served.
  EXPECT_EQ(result.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

  std::thread([done] {
    response res(201, "done later");
    res.set_header("Content-Type", "text/plain");
    done.complete(std::move(res));
    // Only the first completion is sent; "done later" is 10 bytes, which the Content-Length check
    // expects.
    done.complete(response(500));  // ignored
  }).join();
  ASSERT_EQ(result.wait_for(std::chrono::seconds(5)), std::future_status::ready);
  auto reply = result.get();
  waiting.join();
  EXPECT_EQ(reply.status, 201u);
  EXPECT_EQ(reply.body, "done later");
  EXPECT_EQ(reply.header("Content-Length"), "10");
  expect_cors(reply, "https://app.example");
}

TEST_F(http_server, deferred_response_dropped_unanswered_gives_500) {
  start();
  auto reply = client().request("GET", "/deferred-dropped", with_login);
  EXPECT_EQ(reply.status, 500u);
  EXPECT_TRUE(log_.wait_for(log_level::error, "deferred response dropped"));
}

TEST_F(http_server, a_request_the_middleware_holds_waits_without_a_thread_then_goes_on_or_is_answered_once) {
  start();
  const header_list held_login = {{"X-Login", "77"}, {"X-Hold", "1"}};
  const struct {
    const char* release;
    unsigned status;
    const char* body;  // "77": the route ran, with the middleware's context
  } cases[] = {{"proceed", 200, "77"}, {"answer", 429, "later"}, {"drop", 500, ""}};
  for (const auto& c : cases) {
    SCOPED_TRACE(c.release);
    // The future from std::launch::async blocks in its destructor until the request returns.
    auto answer = std::async(std::launch::async, [&] {
      return korvex::test::http_request("127.0.0.1", server_->port(), "GET", "/login", held_login);
    });
    held_request held = next_held();
    // Both I/O threads are free meanwhile.
    for (int i = 0; i < 4; ++i) EXPECT_EQ(client().request("GET", "/orders/5", with_login).status, 200u);
    EXPECT_EQ(answer.wait_for(std::chrono::milliseconds(0)), std::future_status::timeout);

    // Releases the request from a thread that is not one of the server's.
    std::thread([&] {
      // The route's answer starts from what the middleware gives on.
      response given = c.status == 429 ? response(429, "later") : response();
      given.set_header("X-Let-Go", "yes");
      if (c.release == std::string("proceed")) held.proceed(std::move(given));
      if (c.release == std::string("answer")) held.answer(std::move(given));
      // Clearing held is the only release in the "drop" case; in the others it follows the
      // release.
      held = {};
    }).join();
    ASSERT_EQ(answer.wait_for(std::chrono::seconds(5)), std::future_status::ready);
    const auto reply = answer.get();
    EXPECT_EQ(reply.status, c.status);
    EXPECT_EQ(reply.body, c.body);
    // The 500 from a dropped hold is built by the server, so the middleware's and releaser's
    // headers are not expected.
    if (c.status != 500) {
      EXPECT_EQ(reply.header("X-Before-Hold"), "kept");
      EXPECT_EQ(reply.header("X-Let-Go"), "yes");
    }
    expect_cors(reply, "https://app.example");
  }
}

TEST_F(http_server, a_held_request_let_go_after_its_client_or_the_server_has_gone_changes_nothing) {
  start();
  const std::string held_login = "GET /login HTTP/1.1\r\nHost: x\r\nX-Login: 77\r\nX-Hold: 1\r\n\r\n";
  {
    auto gone = std::make_unique<http_client>("127.0.0.1", server_->port());
    gone->send_raw(held_login);
    held_request held = next_held();
    // The client is gone before the release; proceeding and then answering must not disturb the
    // requests that follow.
    gone.reset();
    held.proceed();
    held.answer(response(500));  // ignored
  }
  EXPECT_EQ(client().request("GET", "/login", with_login).body, "77");

  auto left = client();
  left.send_raw(held_login);
  held_request held = next_held();
  // Stopping the server while a request is held must close its connection, and a later proceed
  // must have no effect.
  server_.reset();
  EXPECT_TRUE(left.wait_closed(std::chrono::seconds(5)));
  held.proceed();
}

TEST_F(http_server, limits_header_size_and_body_size) {
  auto settings = test_settings();
  // With a 1024-byte header limit, the 2000-byte field gets 431; a 100-byte body fits exactly, and
  // 101 bytes gets 413 with the connection closed.
  settings.header_limit = 1024;
  settings.body_limit = 100;
  start(settings);
  auto big_header = client().request("GET", "/login", {{"X-Login", "1"}, {"X-Pad", std::string(2000, 'a')}});
  EXPECT_EQ(big_header.status, 431u);
  expect_cors(big_header, "https://app.example");

  auto c = client();
  EXPECT_EQ(c.request("POST", "/echo", with_login, std::string(100, 'b')).body, std::string(100, 'b'));
  auto big_body = c.request("POST", "/echo", with_login, std::string(101, 'b'));
  EXPECT_EQ(big_body.status, 413u);
  EXPECT_EQ(big_body.header("Connection"), "close");
}

TEST_F(http_server, odd_bytes_in_a_target_reach_the_route) {
  start();
  auto c = client();
  // Brackets, braces, a pipe, a caret and broken percent escapes in the query must all reach the
  // route, whose path stays /orders/5.
  for (const char* target :
       {"/orders/5?x=[1]", "/orders/5?symbol[]=EURUSD", "/orders/5?y={|^}", "/orders/5?z=%zz&w=100%"}) {
    SCOPED_TRACE(target);
    auto reply = c.request("GET", target, with_login);
    EXPECT_EQ(reply.status, 200u);
    EXPECT_EQ(reply.body, "order 5");
  }
  // A path whose escape does not decode names nothing: 400, still after
  // the middleware.
  EXPECT_EQ(c.request("GET", "/orders/%zz").status, 403u);
  EXPECT_EQ(c.request("GET", "/orders/%zz", with_login).status, 400u);
}

TEST_F(http_server, unknown_method_meets_the_middleware_then_answers_405_with_allow) {
  start();
  auto c = client();
  struct method_case {
    std::string method, target;
    header_list headers;
    unsigned status;
    std::string allow;
  };
  // Allow lists the methods routed for the path; an unrouted path lists the full set.
  const std::vector<method_case> cases = {
      {"PROPFIND", "/orders/5", {}, 403, ""},
      {"PROPFIND", "/orders/5", with_login, 405, "GET"},
      {"PURGE", "/echo", with_login, 405, "POST"},
      {"BREW", "/nowhere", with_login, 405, "GET, POST, PUT, PATCH, DELETE, OPTIONS, HEAD"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.method + " " + k.target);
    auto reply = c.request(k.method, k.target, k.headers);
    EXPECT_EQ(reply.status, k.status);
    EXPECT_EQ(reply.header("Allow"), k.allow);
    EXPECT_EQ(reply.body, "");
    expect_cors(reply, "https://app.example");
  }
}

TEST_F(http_server, a_long_target_fits_the_default_header_limit) {
  start();
  auto c = client();
  std::string query;
  // 512 pieces of 8 + 30 bytes make 19456; dropping the leading '&' and adding "/orders/1?" gives
  // 19465, which is above 16 KiB.
  for (int i = 0; i < 512; ++i) query += "&symbol=" + std::string(30, 'A' + i % 26);
  std::string target = "/orders/1?" + query.substr(1);
  ASSERT_GT(target.size(), 16u * 1024);
  EXPECT_EQ(c.request("GET", target, with_login).status, 200u);
  // A 70 KiB query is expected to exceed the default header limit and get 431.
  EXPECT_EQ(c.request("GET", "/orders/1?x=" + std::string(70 * 1024, 'a'), with_login).status, 431u);
}

TEST_F(http_server, chunk_lines_and_trailers_that_never_end_answer_400_and_close) {
  start();
  const std::string head = "POST /echo HTTP/1.1\r\nHost: x\r\nX-Login: 1\r\nTransfer-Encoding: chunked\r\n\r\n";
  // Far beyond what a connection may hold unparsed.
  const std::string endless(256 * 1024, 'a');
  // One stream has a chunk extension that never ends and the other a trailer field that never
  // ends; both must get 400 and be closed.
  for (const std::string& start_of_chunks : {std::string("1;"), std::string("1\r\na\r\n0\r\nX-T: ")}) {
    SCOPED_TRACE(start_of_chunks);
    auto c = client();
    c.send_raw(head + start_of_chunks + endless);
    EXPECT_EQ(c.read_reply().status, 400u);
    EXPECT_TRUE(c.wait_closed(std::chrono::seconds(5)));
  }
  // A chunked body within the bounds is read whole, trailer and all.
  auto c = client();
  // The chunk extension and the trailer are accepted, and the body is the two chunks joined: "abc"
  // + "de".
  c.send_raw(head + "3;ext=1\r\nabc\r\n2\r\nde\r\n0\r\nX-T: 1\r\n\r\n");
  EXPECT_EQ(c.read_reply().body, "abcde");
}

TEST_F(http_server, past_the_connection_cap_new_clients_wait_for_a_free_slot) {
  auto settings = test_settings();
  settings.max_connections = 2;
  start(settings);
  std::optional<http_client> first(std::in_place, "127.0.0.1", server_->port());
  auto second = client();
  EXPECT_EQ(first->request("GET", "/login", with_login).status, 200u);
  EXPECT_EQ(second.request("GET", "/login", with_login).status, 200u);
  // Once both slots are taken, the server logs this warning and stops accepting.
  ASSERT_TRUE(log_.wait_for(log_level::warning, "accepting paused: 2 connections open"));

  // The long timeout lets this client wait until a slot frees up.
  auto third = std::async(std::launch::async, [this] {
    return http_client("127.0.0.1", server_->port(), {.timeout = std::chrono::seconds(30)})
        .request("GET", "/login", with_login)
        .status;
  });
  // The slot of a closed connection serves the waiting client.
  first.reset();
  EXPECT_EQ(third.get(), 200u);
  EXPECT_EQ(second.request("GET", "/login", with_login).status, 200u);
  // Paused accepting retries quietly: one line a second at most.
  auto paused_lines = 0;
  for (const auto& [level, line] : log_.lines()) paused_lines += line.find("accepting paused") != std::string::npos;
  EXPECT_LE(paused_lines, 40);
}

TEST_F(http_server, malformed_request_answers_400_and_closes) {
  start();
  auto c = client();
  // A field line without a colon is malformed.
  c.send_raw("GET /login HTTP/1.1\r\nHost: x\r\nBad Header\r\n\r\n");
  EXPECT_EQ(c.read_reply().status, 400u);
  EXPECT_TRUE(c.wait_closed(std::chrono::seconds(5)));
}

TEST_F(http_server, closes_idle_and_slow_connections) {
  auto settings = test_settings();
  // Each of the three connections below must be closed within 5 s: one idle after its answer, one
  // stopped in the middle of a header, and one that never sends anything.
  settings.idle_timeout = std::chrono::milliseconds(200);
  settings.read_timeout = std::chrono::milliseconds(300);
  start(settings);

  auto idle = client();
  EXPECT_EQ(idle.request("GET", "/login", with_login).status, 200u);
  EXPECT_TRUE(idle.wait_closed(std::chrono::seconds(5)));

  // A header that never ends.
  auto slow = client();
  slow.send_raw("GET /login HTTP/1.1\r\nHost: x\r\n");
  EXPECT_TRUE(slow.wait_closed(std::chrono::seconds(5)));

  // A connection that never says anything.
  auto silent = client();
  EXPECT_TRUE(silent.wait_closed(std::chrono::seconds(5)));
}

TEST_F(http_server, head_answers_the_length_without_a_body) {
  // Emplaced without settings or middleware, so a request needs no login; Content-Length must
  // count the 10 body bytes even though HEAD sends none.
  server_.emplace([](server& app) {
    app.route(method::head, "/file", [](request&, response& res) { res.set_body("0123456789"); });
  });
  auto reply = client().request("HEAD", "/file");
  EXPECT_EQ(reply.status, 200u);
  EXPECT_EQ(reply.header("Content-Length"), "10");
  EXPECT_EQ(reply.body, "");
}

}  // namespace
}  // namespace web::test
