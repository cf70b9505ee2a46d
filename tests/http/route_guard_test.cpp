/*
 * Checks api::json, which turns an nlohmann document into a compact 200 answer of type
 * application/json, and api::guarded, which runs a handler and turns what it throws into an answer
 * and a log line. A korvex::exception, including a derived one, gives 400 with a {"code","error"}
 * body and logs "req: <target>, resp: <message>". Any other standard exception gives an empty 500
 * logged by its what() text, and anything else leaves guarded as thrown. Each case watches the log
 * through a log_capture that collects the lines written while it is alive.
 */
#include "http/route_guard.h"

#include <functional>
#include <new>
#include <stdexcept>
#include <string>
#include <utility>
#include <vector>

#include <gtest/gtest.h>

#include "http/json_response.h"
#include "support/log_capture.h"
#include "web/log_guard.h"

namespace {

TEST(api_json, is_the_compact_text_of_the_document_as_application_json) {
  // The keys are given out of order and 1.0 is a double, so the expected text shows sorted keys a,
  // b, c and the 1.0 kept as written.
  const api::json answer(nlohmann::json{{"b", 1.0}, {"a", {1, "x"}}, {"c", nullptr}});
  EXPECT_EQ(answer.content_type(), "application/json");
  EXPECT_EQ(answer.text(), R"({"a":[1,"x"],"b":1.0,"c":null})");

  web::response res;
  answer.write_to(res);
  EXPECT_EQ(res.status(), 200);
  EXPECT_EQ(res.header("Content-Type"), "application/json");
  EXPECT_EQ(res.body(), answer.text());
}

TEST(api_json, text_that_is_not_utf8_cannot_be_written) {
  // The constructor already throws on the byte that is not UTF-8, so such a document never reaches
  // write_to.
  EXPECT_THROW(api::json(nlohmann::json("\xff")), nlohmann::json::type_error);
}

// One way a handler can fail, with the status, body and log lines the guard must produce for it.
struct guard_case {
  const char* name;
  std::function<void()> failure;
  int status;
  std::string body;
  std::vector<std::string> log;
};

TEST(route_guard, answers_each_kind_of_failure_by_the_error_rule) {
  // The third case logs twice: the message goes out with its byte escaped, then writing the 400
  // body throws a type_error, which falls to the 500 path and logs its own text. The braces in
  // "broken {0}" reach the log unchanged.
  const guard_case cases[] = {
      {"gateway error",
       [] { throw korvex::exception(1001, "Invalid account"); },
       400,
       R"({"code":1001,"error":"Invalid account"})",
       {"[error] req: /v1/orders/7?x=%20, resp: Invalid account"}},
      {"derived gateway error",
       [] { throw korvex::not_found_exception("Not found"); },
       400,
       R"({"code":13,"error":"Not found"})",
       {"[error] req: /v1/orders/7?x=%20, resp: Not found"}},
      {"gateway error that cannot be written",
       [] { throw korvex::exception(3, "bad \xff"); },
       500,
       "",
       {"[error] req: /v1/orders/7?x=%20, resp: bad \\xff",
        "[error] [json.exception.type_error.316] invalid UTF-8 byte at index 4: 0xFF"}},
      {"standard exception", [] { throw std::runtime_error("broken {0}"); }, 500, "", {"[error] broken {0}"}},
      {"allocation failure", [] { throw std::bad_alloc(); }, 500, "", {"[error] std::bad_alloc"}},
  };
  for (const guard_case& c : cases) {
    SCOPED_TRACE(c.name);
    web::request req(web::method::get, "/v1/orders/7?x=%20", {}, "");
    web::response res;
    korvex::test::log_capture log;
    // The handler first writes a full 200 JSON answer and then fails, so each expectation below
    // also proves the guard replaced status, body and headers.
    api::guarded(req, res, [&] {
      // A half-built answer must not leak into the error answer.
      api::json(nlohmann::json::object()).write_to(res);
      c.failure();
    });
    EXPECT_EQ(res.status(), c.status);
    EXPECT_EQ(res.body(), c.body);
    // Only the 400 answers keep a Content-Type; a 500 drops the one the handler set.
    EXPECT_EQ(res.has_header("Content-Type"), c.status == 400);
    EXPECT_EQ(log.lines(), c.log);
  }
}

// A client chooses the target and much of what an error says about it; one
// request must not be able to write a line of any length.
TEST(route_guard, log_lines_carry_client_text_cut_short) {
  // 10000 bytes of query; the expected lines pass both the target and the message through
  // web::log_excerpt, so each stays under 1000 bytes.
  const std::string long_query(10000, 'a');
  web::request req(web::method::get, "/v1/ticks/snapshot?" + long_query, {}, "");
  const std::vector<std::pair<std::function<void()>, std::string>> failures = {
      {[&] { throw korvex::exception(3, "no symbol " + long_query); },
       "[error] req: " + web::log_excerpt(req.target()) + ", resp: " + web::log_excerpt("no symbol " + long_query)},
      {[&] { throw std::runtime_error(long_query); }, "[error] " + web::log_excerpt(long_query)},
  };
  for (const auto& [failure, line] : failures) {
    web::response res;
    korvex::test::log_capture log;
    api::guarded(req, res, failure);
    EXPECT_EQ(log.lines(), std::vector<std::string>{line});
    EXPECT_LT(line.size(), 1000u);
  }
}

TEST(route_guard, leaves_what_is_not_a_standard_exception_to_the_server) {
  web::request req(web::method::get, "/v1/ping", {}, "");
  web::response res;
  // An int is not a std::exception, so guarded neither answers nor logs it and the throw reaches
  // the caller.
  EXPECT_THROW(api::guarded(req, res, [] { throw 42; }), int);
}

}  // namespace
