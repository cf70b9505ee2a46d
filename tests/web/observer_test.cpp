/*
 * Checks the observer registered with observe. A request_log copies method, route pattern and
 * status out of each request_record under a mutex, since the observer may be called from server
 * threads. The test compares those copies with the answers to four requests. A second test checks
 * that routes() lists routes in registration order with their index, and that a duplicate method
 * and pattern throws.
 */
#include "running_server.h"
#include "support/http_client.h"

#include <gtest/gtest.h>

#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace web::test {
namespace {

using korvex::test::http_request;

// What the observer heard, copied out of the records.
struct heard {
  std::string method;  // "" when the request could not be read
  std::string route;   // "" when no route matched
  unsigned status = 0;
};

class request_log {
 public:
  void record(const request_record& record) {
    std::lock_guard lock(mutex_);
    // An absent method or route is stored as an empty string, so a request whose method was not
    // understood, or that matched no route, still leaves an entry.
    heard_.push_back({record.method ? std::string(method_name(*record.method)) : "",
                      record.route ? record.route->pattern : "", record.status});
  }
  std::vector<heard> entries() {
    std::lock_guard lock(mutex_);
    // Returns a copy so the caller can read it after the lock is released.
    return heard_;
  }

 private:
  std::mutex mutex_;
  std::vector<heard> heard_;
};

TEST(request_observer, hears_every_answer_with_its_route_pattern_and_status) {
  request_log log;
  running_server server([&](web::server& app) {
    app.route(method::get, "/items/<int>", [](request&, response& res) { res.set_status(200); });
    app.route(method::post, "/later", [](request&, response& res) {
      // Deferring lets the handler return at once; the 202 answer, and with it the observer's
      // entry, comes from the detached thread.
      auto responder = res.defer();
      std::thread([responder] { responder.complete(response(202)); }).detach();
    });
    app.observe([&log](const request_record& record) { log.record(record); });
  });

  EXPECT_EQ(http_request("127.0.0.1", server.port(), "GET", "/items/7").status, 200u);
  EXPECT_EQ(http_request("127.0.0.1", server.port(), "POST", "/later").status, 202u);
  EXPECT_EQ(http_request("127.0.0.1", server.port(), "GET", "/nowhere").status, 404u);
  // An unknown method yields 405 and, as expected below, an entry with an empty method and an
  // empty route.
  EXPECT_EQ(http_request("127.0.0.1", server.port(), "BREW", "/items/7").status, 405u);

  // The observer runs before the answer is written, so every entry is in.
  const auto entries = log.entries();
  ASSERT_EQ(entries.size(), 4u);
  const struct {
    std::string method, route;
    unsigned status;
  } expected[] = {{"GET", "/items/<int>", 200}, {"POST", "/later", 202}, {"GET", "", 404}, {"", "", 405}};
  for (std::size_t i = 0; i < entries.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(entries[i].method, expected[i].method);
    EXPECT_EQ(entries[i].route, expected[i].route);
    EXPECT_EQ(entries[i].status, expected[i].status);
  }
}

TEST(request_observer, routes_are_numbered_in_registration_order) {
  web::server app;
  app.route(method::get, "/a", [](request&, response&) {});
  app.route(method::del, "/a/<int>", [](request&, response&) {});
  EXPECT_THROW(app.route(method::get, "/a", [](request&, response&) {}), std::invalid_argument);

  // The static route is listed before the ones added here, so the three entries are it and the two
  // added routes; the rejected duplicate adds nothing, and each index equals its position.
  const auto routes = app.routes();
  ASSERT_EQ(routes.size(), 3u);
  const struct {
    method m;
    std::string pattern;
  } expected[] = {{method::get, "/static/<path>"}, {method::get, "/a"}, {method::del, "/a/<int>"}};
  for (std::size_t i = 0; i < routes.size(); ++i) {
    SCOPED_TRACE(i);
    EXPECT_EQ(routes[i].method, expected[i].m);
    EXPECT_EQ(routes[i].pattern, expected[i].pattern);
    EXPECT_EQ(routes[i].index, i);
  }
}

}  // namespace
}  // namespace web::test
